#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvqctl {

struct OptionDefinition {
  std::string_view name;       // without the leading "--"
  std::string_view valueName;  // empty for a flag
  std::string_view help;
};

// The words of one command line, sorted into options and positionals.
struct ParsedArguments {
  std::optional<std::string> command;
  std::map<std::string, std::string, std::less<>> options;  // a flag maps to ""; the last value
  // Every value of each option, in order, for the options that may be repeated.
  std::map<std::string, std::vector<std::string>, std::less<>> allValues;
  std::vector<std::string> positionals;  // after the command
  bool help = false;

  bool has(std::string_view name) const { return options.find(name) != options.end(); }
  std::optional<std::string> value(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
};

// Finds the options of `commandOptions(name)` once the command's name is known,
// so options may stand before or after it. Returns an error text on failure.
struct ParseOutcome {
  ParsedArguments arguments;
  std::string error;
};
using CommandOptionsLookup = std::span<const OptionDefinition> (*)(std::string_view command);
ParseOutcome parseArguments(std::span<const std::string> words,
                            std::span<const OptionDefinition> globalOptions,
                            CommandOptionsLookup commandOptions);

}  // namespace tvqctl
