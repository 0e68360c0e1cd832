/*
 * Parses a command line into a command name, positional words, flags and valued options. Options
 * are looked up first among the global definitions, then among those of the command, which are
 * known only once the command word has been read. Parsing stops at the first error and returns the
 * outcome with error set and whatever was parsed so far.
 */
#include "arguments.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tvqctl {
namespace {

// Linear search by exact name. The returned pointer points into definitions and is valid only
// while that storage lives.
const OptionDefinition* findOption(std::span<const OptionDefinition> definitions,
                                   std::string_view name) {
  auto it =
      std::find_if(definitions.begin(), definitions.end(),
                   [&](const OptionDefinition& definition) { return definition.name == name; });
  return it == definitions.end() ? nullptr : &*it;
}

// Options that people try first; they get an explanation instead of "unknown".
bool looksLikePasswordOption(std::string_view name) {
  constexpr std::array<std::string_view, 4> words = {"password", "pass", "pwd", "secret"};
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
    return name.find(word) != std::string_view::npos && !name.ends_with("-file");
  });
}

}  // namespace

// Returns the last value given for name, since each occurrence overwrites the map entry. A flag
// yields an empty string.
std::optional<std::string> ParsedArguments::value(std::string_view name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

// All values in order of appearance. Flags never land here, only options that take a value.
std::vector<std::string> ParsedArguments::values(std::string_view name) const {
  auto it = allValues.find(name);
  return it == allValues.end() ? std::vector<std::string>() : it->second;
}

ParseOutcome parseArguments(std::span<const std::string> words,
                            std::span<const OptionDefinition> globalOptions,
                            CommandOptionsLookup commandOptions) {
  ParseOutcome outcome;
  auto& parsed = outcome.arguments;
  std::span<const OptionDefinition> localOptions;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Words like -5 are treated as positionals, so negative numbers can be passed.
    bool negativeNumber =
        word.size() >= 2 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1]));
    // After "--", and for "-", an empty word or any word not starting with '-', the word is
    // positional. The first positional becomes the command and selects its options, so options
    // before the command are matched only against the globals.
    if (optionsEnded || word.size() < 2 || word[0] != '-' || negativeNumber) {
      if (!parsed.command) {
        parsed.command = word;
        localOptions = commandOptions(word);
      } else {
        parsed.positionals.push_back(word);
      }
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "-h" || word == "--help") {
      parsed.help = true;
      continue;
    }
    // Any other single-dash word, such as -v, is an error.
    if (!word.starts_with("--")) {
      outcome.error = "unknown option " + word;
      return outcome;
    }
    std::string_view body = std::string_view(word).substr(2);
    std::optional<std::string> inlineValue;
    // Splits at the first '=', so a value may itself contain '='. A word like --name= gives an
    // empty value.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      inlineValue = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    const OptionDefinition* definition = findOption(globalOptions, body);
    // A global definition wins when a name is defined in both lists.
    if (!definition) definition = findOption(localOptions, body);
    if (!definition) {
      outcome.error = looksLikePasswordOption(body)
                          ? "passwords are never taken from the command line; see --help "
                            "for the environment variables and password files"
                          : "unknown option --" + std::string(body);
      return outcome;
    }
    // An empty valueName marks a flag.
    if (definition->valueName.empty()) {
      if (inlineValue) {
        outcome.error = "option --" + std::string(body) + " takes no value";
        return outcome;
      }
      parsed.options[std::string(body)] = "";
      continue;
    }
    if (!inlineValue) {
      // The next word is taken as the value even when it starts with '-'; for example --port
      // --help sets port to "--help".
      if (i + 1 >= words.size()) {
        outcome.error = "option --" + std::string(body) + " needs a value";
        return outcome;
      }
      inlineValue = words[++i];
    }
    parsed.options[std::string(body)] = *inlineValue;
    parsed.allValues[std::string(body)].push_back(*inlineValue);
  }
  return outcome;
}

}  // namespace tvqctl
