#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tvqctl {

// Where a password may come from, in this order: a file ("-" for standard
// input), an environment variable, a prompt without echo on the terminal.
// Never the command line: arguments are visible to every user of the machine.
struct SecretSource {
  std::optional<std::string> file;
  std::string_view environmentVariable;
  std::string_view prompt;  // empty: never prompt
};

struct SecretOutcome {
  std::optional<std::string> secret;  // absent when no source gave one
  std::string error;                  // set when a source failed
};

SecretOutcome readSecret(const SecretSource& source);

}  // namespace tvqctl
