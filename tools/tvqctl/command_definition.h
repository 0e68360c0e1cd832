#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "arguments.h"
#include "exit_status.h"
#include "global_options.h"
#include "progress_display.h"
#include "result.h"
#include "task.h"
#include "tvq/TVQFileManager.h"
#include "tvq/TVQSocketCommand.h"

namespace tvqctl {

using Outcome = std::variant<Result, Failure>;

inline Failure badArguments(std::string message) {
  return {ExitStatus::badArguments, std::move(message)};
}

// What the runs on all devices share: what is read from the user only once,
// such as a password, and the progress lines on the terminal.
class SharedInputs {
 public:
  // The value of `read()` under `key`, read by the first run that asks.
  std::variant<std::string, Failure> once(
      const std::string& key, const std::function<std::variant<std::string, Failure>()>& read) {
    auto it = values_.find(key);
    if (it == values_.end()) it = values_.emplace(key, read()).first;
    return it->second;
  }

  ProgressBoard& progress() { return progress_; }

 private:
  std::map<std::string, std::variant<std::string, Failure>> values_;
  ProgressBoard progress_;
};

// One run of one command on one device. The device's command object and file
// manager are made only when first asked for, so argument checks come before
// anything is sent.
class Invocation {
 public:
  // `device` names the device in the output; empty when the run has one device.
  Invocation(GlobalOptions options, const ParsedArguments& arguments, SharedInputs& shared,
             std::string device, std::size_t index)
      : options_(std::move(options)),
        arguments_(arguments),
        shared_(shared),
        device_(std::move(device)),
        index_(index) {}

  const GlobalOptions& options() const { return options_; }
  const tvq::DeviceSettings& settings() const { return options_.settings; }
  const ParsedArguments& arguments() const { return arguments_; }
  SharedInputs& shared() { return shared_; }
  const std::string& device() const { return device_; }
  // The device's place among those of the run, as the progress board counts.
  std::size_t index() const { return index_; }

  tvq::TVQSocketCommand& command() {
    if (!command_) command_ = std::make_unique<tvq::TVQSocketCommand>(options_.settings);
    return *command_;
  }
  // Ends the command object, and with it what it still runs, such as an
  // update's upload: its requests end with TVQErrc::cancelled.
  void endCommand() { command_.reset(); }
  tvq::TVQFileManager& fileManager() {
    if (!fileManager_) fileManager_ = std::make_unique<tvq::TVQFileManager>(options_.settings);
    return *fileManager_;
  }
  // What the run does when the user interrupts it (SIGINT, SIGTERM): called on
  // the main loop's thread. An empty function, the default, leaves the
  // interruption to end the process. Returns whether the run takes care of it.
  void setInterruptHandler(std::function<void()> handler) {
    interruptHandler_ = std::move(handler);
  }
  bool interrupt() {
    if (!interruptHandler_) return false;
    interruptHandler_();
    return true;
  }
  // Progress of a transfer of this device, shown on standard error.
  ProgressLine progress(std::string label) {
    return shared_.progress().line(index_, device_.empty() ? label : device_ + ": " + label);
  }

 private:
  GlobalOptions options_;
  const ParsedArguments& arguments_;
  SharedInputs& shared_;
  std::string device_;
  std::size_t index_;
  std::unique_ptr<tvq::TVQSocketCommand> command_;
  std::unique_ptr<tvq::TVQFileManager> fileManager_;
  std::function<void()> interruptHandler_;
};

struct CommandDefinition {
  std::string_view name;
  std::string_view synopsis;  // the arguments after the name
  std::string_view summary;   // one line for the program's help
  std::string_view details;   // the command's own help
  std::span<const OptionDefinition> options;
  // Checks the arguments, then talks to the device; nothing is sent before
  // the first co_await.
  Task<Outcome> (*run)(Invocation& invocation);
};

// The commands, by group; each group lives in a file of its own.
std::span<const CommandDefinition> deviceCommands();
std::span<const CommandDefinition> networkCommands();
std::span<const CommandDefinition> mediaCommands();
std::span<const CommandDefinition> updateCommands();
std::span<const CommandDefinition> syncCommands();

const CommandDefinition* findCommand(std::string_view name);
std::span<const OptionDefinition> commandOptions(std::string_view name);

}  // namespace tvqctl
