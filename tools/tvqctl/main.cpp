// tvqctl: drives one device, or several at once, from the command line through
// the library's public API.
#include <iostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "command_definition.h"
#include "device_runs.h"
#include "global_options.h"
#include "help_text.h"
#include "interrupt_signals.h"
#include "output.h"

namespace {

int exitWith(const tvqctl::Failure& failure, std::string_view command,
             tvqctl::OutputFormat format) {
  tvqctl::printFailure(command, failure, format);
  return static_cast<int>(failure.status);
}

int run(const std::vector<std::string>& words) {
  using namespace tvqctl;
  ParseOutcome parsed = parseArguments(words, globalOptionDefinitions(), commandOptions);
  const ParsedArguments& arguments = parsed.arguments;
  // Read straight from the arguments, so a failure before readGlobalOptions is still printed in
  // the format asked for.
  OutputFormat format = arguments.has("json") ? OutputFormat::json : OutputFormat::human;
  std::string commandName = arguments.command.value_or("");
  const CommandDefinition* command = arguments.command ? findCommand(commandName) : nullptr;

  // --version wins over all but --help; a parse error is still reported, after the version text.
  if (arguments.has("version") && !arguments.help) {
    std::cout << versionText();
    return parsed.error.empty() ? 0 : exitWith(badArguments(parsed.error), commandName, format);
  }
  // "help" is no defined command, so it passes here and is handled as a topic below.
  if (arguments.command && !command && commandName != "help") {
    return exitWith(badArguments("unknown command \"" + commandName + "\"; see tvqctl --help"),
                    commandName, format);
  }
  if (commandName == "help") {
    const auto& topics = arguments.positionals;
    // An unknown topic, or none, gives the program's help, still with status 0.
    const CommandDefinition* topic = topics.empty() ? nullptr : findCommand(topics.front());
    std::cout << (topic ? commandHelp(*topic) : programHelp());
    return 0;
  }
  if (arguments.help) {
    std::cout << (command ? commandHelp(*command) : programHelp());
    return 0;
  }
  // Parse errors count only after help and version, so --help still shows help among bad options.
  if (!parsed.error.empty()) return exitWith(badArguments(parsed.error), commandName, format);
  if (!command) {
    return exitWith(badArguments("no command given; see tvqctl --help"), commandName, format);
  }

  GlobalOptions options;
  if (std::string problem = readGlobalOptions(arguments, options); !problem.empty()) {
    return exitWith(badArguments(problem), commandName, format);
  }
  return runOnDevices(*command, options, arguments);
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before the watcher thread starts, so it and every later thread inherit the mask,
  // leaving the signals to sigwait alone.
  tvqctl::blockInterruptSignals();
  tvqctl::watchInterruptSignals();
  std::vector<std::string> words(argv + 1, argv + argc);
  return run(words);
}
