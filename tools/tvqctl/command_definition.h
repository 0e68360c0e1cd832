#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "arguments.h"
#include "device_session.h"
#include "exit_status.h"
#include "global_options.h"
#include "result.h"

namespace tvqctl {

using Outcome = std::variant<Result, Failure>;

inline Failure badArguments(std::string message) {
  return {ExitStatus::badArguments, std::move(message)};
}

// One run of one command. The session, and with it any connection, is made
// only when first asked for, so argument checks come before anything is sent.
class Invocation {
 public:
  Invocation(const GlobalOptions& options, const ParsedArguments& arguments)
      : options_(options), arguments_(arguments) {}

  const GlobalOptions& options() const { return options_; }
  const ParsedArguments& arguments() const { return arguments_; }
  DeviceSession& session() {
    if (!session_) session_ = std::make_unique<DeviceSession>(options_);
    return *session_;
  }

 private:
  const GlobalOptions& options_;
  const ParsedArguments& arguments_;
  std::unique_ptr<DeviceSession> session_;
};

struct CommandDefinition {
  std::string_view name;
  std::string_view synopsis;  // the arguments after the name
  std::string_view summary;   // one line for the program's help
  std::string_view details;   // the command's own help
  std::span<const OptionDefinition> options;
  Outcome (*run)(Invocation& invocation);
};

// The commands, by group; each group lives in a file of its own.
std::span<const CommandDefinition> deviceCommands();
std::span<const CommandDefinition> networkCommands();
std::span<const CommandDefinition> mediaCommands();
std::span<const CommandDefinition> updateCommands();

const CommandDefinition* findCommand(std::string_view name);
std::span<const OptionDefinition> commandOptions(std::string_view name);

}  // namespace tvqctl
