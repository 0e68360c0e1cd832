// Commands that query and change the device itself over the command channel.
#include <unistd.h>

#include <array>
#include <iostream>
#include <string>

#include "device_request.h"
#include "value_checks.h"

namespace tvqctl {
namespace {

using tvq::TVQSocketCommand;

// Both the message and its hint name the command, e.g. "too many arguments for info; see tvqctl
// info --help".
Failure tooManyArguments(std::string_view command) {
  return badArguments("too many arguments for " + std::string(command) + "; see tvqctl " +
                      std::string(command) + " --help");
}

// Gives the first positional or null; callers check for extra words themselves.
const std::string* singleArgument(const Invocation& invocation) {
  const auto& words = invocation.arguments().positionals;
  return words.empty() ? nullptr : &words.front();
}

Task<Outcome> runInfo(Invocation& invocation) {
  if (!invocation.arguments().positionals.empty()) co_return tooManyArguments("info");
  // askDevice yields either the answer or a Failure, and every command here returns that Failure
  // unchanged.
  auto answer = co_await askDevice<std::string>(
      invocation, "the device information",
      [](TVQSocketCommand& c, auto handler) { c.getDeviceMessage(std::move(handler)); });
  if (auto* failure = std::get_if<Failure>(&answer)) co_return *failure;
  const auto& info = std::get<std::string>(answer);
  Result result;
  // The raw text is kept whole as the "info" field; the lines below only split it for reading.
  result.field("info", info);
  // The device sends key=value fields joined by "&"; show one per line.
  std::size_t start = 0;
  // The loop runs while start <= size, so a trailing empty part is visited and skipped. For
  // "a=1&b" it shows "a: 1" then "b", and after the last part start becomes size + 1, which ends
  // the loop.
  while (start <= info.size()) {
    std::size_t end = info.find('&', start);
    if (end == std::string::npos) end = info.size();
    std::string part = info.substr(start, end - start);
    // Only the first "=" splits, so "k=a=b" shows "k: a=b"; empty parts, as from "&&", give no
    // line.
    if (auto eq = part.find('='); eq != std::string::npos) {
      result.line(part.substr(0, eq) + ": " + part.substr(eq + 1));
    } else if (!part.empty()) {
      result.line(part);
    }
    start = end + 1;
  }
  co_return result;
}

Task<Outcome> runPower(Invocation& invocation) {
  const auto& words = invocation.arguments().positionals;
  if (words.size() > 1) co_return tooManyArguments("power");
  std::optional<std::string> power;
  if (!words.empty()) {
    if (words[0] == "on") {
      // On and off travel as "1" and "0"; with no word, power stays empty, which only asks.
      power = "1";
    } else if (words[0] == "off") {
      power = "0";
    } else {
      co_return badArguments("power takes on or off, not \"" + words[0] + "\"");
    }
  }
  auto answer = co_await askDevice<bool>(
      invocation, "the power state",
      [&](TVQSocketCommand& c, auto handler) { c.devicePower(power, std::move(handler)); });
  if (auto* failure = std::get_if<Failure>(&answer)) co_return *failure;
  bool on = std::get<bool>(answer);
  const char* state = on ? "on" : "off";
  Result result;
  result.field("power", on);
  // When the reported state differs from the one asked for, the failure still carries the result,
  // so the state the device reports reaches the output.
  if (power && (*power == "1") != on) {
    co_return Failure{ExitStatus::deviceRefused,
                      "power: asked for " + words[0] + ", but the device reports " + state,
                      std::move(result)};
  }
  co_return result.line(std::string("power: ") + state);
}

// Brightness and angle share their form: no argument asks, "save" keeps the
// current value on the device, a number sets it.
struct LevelCommand {
  std::string_view name;
  // The inclusive upper bound passed to parseWholeNumber.
  std::int64_t max;
  std::string_view unit;
};

// Gives an empty optional to only ask, "save" as given, or the number as the user typed it. The
// number's text is sent unchanged, not reformatted.
std::variant<std::optional<std::string>, Failure> levelArgument(const Invocation& invocation,
                                                                const LevelCommand& level) {
  const auto& words = invocation.arguments().positionals;
  if (words.size() > 1) return tooManyArguments(level.name);
  if (words.empty()) return std::optional<std::string>();
  if (words[0] == "save") return std::optional<std::string>(words[0]);
  if (!parseWholeNumber(words[0], level.max)) {
    return badArguments(std::string(level.name) + " takes a whole number from 0 to " +
                        std::to_string(level.max) + " or save, not \"" + words[0] + "\"");
  }
  return std::optional<std::string>(words[0]);
}

// The field is a number when the device's text parses as one, else the text itself. For example,
// "75" under brightness gives the field 75 and the line "brightness: 75%", or "brightness: 75%
// (saved)" after save.
Result levelResult(const LevelCommand& level, const std::optional<std::string>& sent,
                   const std::string& value) {
  Result result;
  // Parsed under INT64_MAX rather than level.max, so a device value outside the command's range
  // still shows as a number.
  if (auto number = parseWholeNumber(value, INT64_MAX)) {
    result.field(std::string(level.name), *number);
  } else {
    result.field(std::string(level.name), value);
  }
  if (sent && *sent == "save") result.field("saved", true);
  return result.line(std::string(level.name) + ": " + value + std::string(level.unit) +
                     (sent && *sent == "save" ? " (saved)" : ""));
}

Task<Outcome> runBrightness(Invocation& invocation) {
  const LevelCommand level{"brightness", 100, "%"};
  auto argument = levelArgument(invocation, level);
  if (auto* failure = std::get_if<Failure>(&argument)) co_return *failure;
  auto luminance = std::get<std::optional<std::string>>(argument);
  auto answer = co_await askDevice<std::string>(
      invocation, "the brightness", [&](TVQSocketCommand& c, auto handler) {
        c.luminanceController(luminance, std::move(handler));
      });
  if (auto* failure = std::get_if<Failure>(&answer)) co_return *failure;
  co_return levelResult(level, luminance, std::get<std::string>(answer));
}

Task<Outcome> runAngle(Invocation& invocation) {
  const LevelCommand level{"angle", 360, " degrees"};
  auto argument = levelArgument(invocation, level);
  if (auto* failure = std::get_if<Failure>(&argument)) co_return *failure;
  auto angle = std::get<std::optional<std::string>>(argument);
  auto answer = co_await askDevice<std::optional<std::string>>(
      invocation, "the angle",
      [&](TVQSocketCommand& c, auto handler) { c.angleController(angle, std::move(handler)); });
  if (auto* failure = std::get_if<Failure>(&answer)) co_return *failure;
  auto value = std::get<std::optional<std::string>>(answer);
  // An empty optional means the device's answer could not be read; it is reported as a refusal.
  if (!value)
    co_return Failure{ExitStatus::deviceRefused, "the device's angle text is not readable"};
  co_return levelResult(level, angle, *value);
}

Task<Outcome> runPlaying(Invocation& invocation) {
  const auto* name = singleArgument(invocation);
  if (invocation.arguments().positionals.size() > 1) co_return tooManyArguments("playing");
  // The checks run in a fixed order, all before anything is sent: the extension, then the device
  // text, then the request size with its "playing=" prefix.
  if (name && !isMediaFileName(*name)) {
    co_return badArguments("playing takes a name ending in .mp4, .jpeg, .jpg or .png, not \"" +
                           *name + "\"");
  }
  if (name) {
    if (auto problem = checkDeviceText("the name", *name); !problem.empty()) {
      co_return badArguments(problem);
    }
    if (auto problem = checkRequestSize("the name", {"playing=", *name}); !problem.empty()) {
      co_return badArguments(problem);
    }
  }
  // No name only asks which file plays; a name asks the device to play that file.
  std::optional<std::string> request = name ? std::optional(*name) : std::nullopt;
  auto answer = co_await askDevice<std::optional<std::string>>(
      invocation, "the playing file", [&](TVQSocketCommand& c, auto handler) {
        c.getCurrentPlayingFileName(request, std::move(handler));
      });
  if (auto* failure = std::get_if<Failure>(&answer)) co_return *failure;
  auto playing = std::get<std::optional<std::string>>(answer);
  if (!playing)
    co_return Failure{ExitStatus::deviceRefused, "the device's file name is not readable"};
  // An empty name from the device is shown as "(nothing)".
  co_return Result()
      .field("playing", *playing)
      .line("playing: " + (playing->empty() ? std::string("(nothing)") : *playing));
}

bool confirmedOnTerminal(std::string_view question) {
  // Without a terminal on standard input, no question is asked and the answer is no. The question
  // goes to standard error, keeping standard output for results.
  if (::isatty(STDIN_FILENO) != 1) return false;
  std::cerr << question << " [y/N] " << std::flush;
  std::string reply;
  std::getline(std::cin, reply);
  // Only "y", "Y" and "yes" confirm; any other reply, an empty line or the end of input declines.
  return reply == "y" || reply == "Y" || reply == "yes";
}

Task<Outcome> runFormat(Invocation& invocation) {
  if (!invocation.arguments().positionals.empty()) co_return tooManyArguments("format");
  // Asked once, whatever the number of devices.
  auto confirmed = invocation.shared().once("format", [&]() -> std::variant<std::string, Failure> {
    if (invocation.arguments().has("yes") ||
        confirmedOnTerminal("Erase every file on the device's card?")) {
      return "yes";
    }
    return Failure{ExitStatus::notConfirmed,
                   "format not confirmed; nothing was sent (use --yes to skip the question)"};
  });
  if (auto* failure = std::get_if<Failure>(&confirmed)) co_return *failure;
  auto answer = co_await askDevice<int>(
      invocation, "the format result",
      [](TVQSocketCommand& c, auto handler) { c.formatSDCard(std::move(handler)); });
  // The device's numeric answer goes through resultCodeOutcome, as for restart and bind.
  co_return resultCodeOutcome(std::move(answer), "format");
}

Task<Outcome> runRestart(Invocation& invocation) {
  if (!invocation.arguments().positionals.empty()) co_return tooManyArguments("restart");
  auto answer = co_await askDevice<int>(
      invocation, "the restart answer",
      [](TVQSocketCommand& c, auto handler) { c.restartCommand(std::move(handler)); });
  co_return resultCodeOutcome(std::move(answer), "restart");
}

constexpr std::array<OptionDefinition, 1> formatOptions = {{
    {"yes", "", "do not ask for confirmation"},
}};

// The order here is the order in which findCommand searches this group; only format has an option
// of its own.
constexpr std::array<CommandDefinition, 7> commands = {{
    {"info",
     "",
     "show the device's information",
     "Asks the device for its information text and shows its fields.",
     {},
     runInfo},
    {"power",
     "[on|off]",
     "show, or switch, the power",
     "Without an argument, shows whether the device is on. With on or off, switches it and "
     "shows the new state; exit status 1 when the device reports the other state.",
     {},
     runPower},
    {"brightness",
     "[0-100|save]",
     "show, set or save the brightness",
     "Without an argument, shows the brightness in percent. With a whole number from 0 to "
     "100, sets it; with save, asks the device to keep the current brightness.",
     {},
     runBrightness},
    {"angle",
     "[0-360|save]",
     "show, set or save the display angle",
     "Without an argument, shows the display angle in degrees. With a whole number from 0 "
     "to 360, sets it; with save, asks the device to keep the current angle.",
     {},
     runAngle},
    {"playing",
     "[NAME]",
     "show, or choose, the file being played",
     "Without an argument, shows the file being played. With the name of a file of the media "
     "folder ending in .mp4, .jpeg, .jpg or .png, plays that file.",
     {},
     runPlaying},
    {"format", "[--yes]", "erase the device's card",
     "Erases every file on the device's card. Asks first on a terminal; without a terminal "
     "it needs --yes.",
     formatOptions, runFormat},
    {"restart",
     "",
     "restart the device",
     "Asks the device to restart; it answers, then closes the connection.",
     {},
     runRestart},
}};

}  // namespace

std::span<const CommandDefinition> deviceCommands() { return commands; }

}  // namespace tvqctl
