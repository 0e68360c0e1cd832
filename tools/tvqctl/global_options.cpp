/*
 * Reads the options every command shares into GlobalOptions, starting from the library's device
 * settings and overriding only what the command line gives. Each reader returns an error text,
 * empty when all is well, and readGlobalOptions stops at the first one, so the order of the checks
 * decides which message a user sees.
 */
#include "global_options.h"

#include <unistd.h>

#include <array>
#include <cmath>

#include "secret_input.h"
#include "value_checks.h"

namespace tvqctl {
namespace {

// The help texts below spell out 9910 and 21; this fails the build if the library's defaults drift
// from them.
static_assert(tvq::kDefaultCommandPort == 9910 && tvq::kDefaultFtpPort == 21,
              "the help below names the default ports");

// Help lists the options in this order; an added entry needs the count in the type raised, or the
// build fails.
constexpr std::array<OptionDefinition, 13> definitions = {{
    {"host", "HOST", "the device's address or name (default: the library's device address)"},
    {"device", "HOST[:PORT[:FTP_PORT]]",
     "run the command on this device; repeat it for several devices, which all run at once "
     "(ports not given: --port and --ftp-port)"},
    {"devices", "FILE",
     "run the command on every device listed in FILE, one HOST[:PORT[:FTP_PORT]] "
     "a line; # starts a comment, and blank lines are skipped"},
    {"port", "PORT", "the command port (default 9910)"},
    {"ftp-port", "PORT", "the FTP port (default 21)"},
    {"user", "NAME", "the FTP user (default: the library's user)"},
    {"ftp-password-file", "FILE",
     "read the FTP password from the first line of FILE (\"-\": standard input); otherwise "
     "from $TVQ_FTP_PASSWORD, otherwise the library's default"},
    {"ask-ftp-password", "", "prompt for the FTP password on the terminal, without echo"},
    {"timeout", "SECONDS", "how long to wait for an answer or for transfer progress (default 5)"},
    {"json", "", "print results as one JSON object per line"},
    {"verbose", "", "show the library's log lines on standard error"},
    {"help", "", "show help; after a command, the command's help"},
    {"version", "", "show the version of tvqctl and its library"},
}};

std::string readPort(const ParsedArguments& arguments, std::string_view name, std::uint16_t& port) {
  auto text = arguments.value(name);
  if (!text) return {};
  auto value = parseWholeNumber(*text, 65535);
  // Zero is refused here; with 65535 passed as the limit to parseWholeNumber, the narrowing cast
  // below keeps every value accepted.
  if (!value || *value == 0) return "--" + std::string(name) + " needs a port from 1 to 65535";
  port = static_cast<std::uint16_t>(*value);
  return {};
}

// Asked for a prompt, the user gets one or an error: never, silently, the
// variable's or the default password.
std::string readFtpPassword(const ParsedArguments& arguments, tvq::DeviceSettings& settings) {
  // Without --ask-ftp-password the secret is looked for in the file option, then the environment
  // variable, with an empty prompt.
  SecretSource source{arguments.value("ftp-password-file"), ftpPasswordVariable, ""};
  if (arguments.has("ask-ftp-password")) {
    if (source.file) return "use either --ftp-password-file or --ask-ftp-password, not both";
    // No prompt can be shown without a terminal, so this is refused instead of falling back to
    // another source.
    if (::isatty(STDIN_FILENO) != 1) {
      return "--ask-ftp-password needs a terminal on standard input; use "
             "--ftp-password-file or $" +
             std::string(ftpPasswordVariable) + " instead";
    }
    // Dropping the variable keeps a set $TVQ_FTP_PASSWORD from quietly taking the prompt's place.
    source.environmentVariable = {};
    source.prompt = "FTP password: ";
  }
  SecretOutcome outcome = readSecret(source);
  if (!outcome.error.empty()) return outcome.error;
  if (outcome.secret) settings.ftpPassword = *outcome.secret;
  return {};
}

// Each device takes the login and the ports not given from the other options.
std::string readDevices(const ParsedArguments& arguments, GlobalOptions& options) {
  for (const auto& text : arguments.values("device")) {
    DeviceTarget target;
    if (auto problem = readDeviceTarget(text, options.settings, target); !problem.empty()) {
      return "--device: " + problem;
    }
    options.devices.push_back(std::move(target));
  }
  for (const auto& path : arguments.values("devices")) {
    if (auto problem = readDeviceFile(path, options.settings, options.devices); !problem.empty()) {
      return "--devices: " + problem;
    }
  }
  // Device files that list nothing are an error, not a quiet fall back to the default device.
  if ((arguments.has("device") || arguments.has("devices")) && options.devices.empty()) {
    return "--devices: no device listed";
  }
  // --host only sets the default device, which any device list replaces, so both together are
  // refused.
  if (!options.devices.empty() && arguments.has("host")) {
    return "use either --host or --device/--devices, not both";
  }
  return {};
}

}  // namespace

std::span<const OptionDefinition> globalOptionDefinitions() { return definitions; }

std::string readGlobalOptions(const ParsedArguments& arguments, GlobalOptions& options) {
  options.settings = tvq::deviceSettings();
  if (auto host = arguments.value("host")) {
    if (std::string problem = checkRemoteName("--host", *host); !problem.empty()) return problem;
    options.settings.deviceHost = *host;
  }
  if (auto problem = readPort(arguments, "port", options.settings.commandPort); !problem.empty()) {
    return problem;
  }
  if (auto problem = readPort(arguments, "ftp-port", options.settings.ftpPort); !problem.empty()) {
    return problem;
  }
  if (auto user = arguments.value("user")) {
    if (std::string problem = checkRemoteName("--user", *user); !problem.empty()) return problem;
    options.settings.ftpUser = *user;
  }
  if (auto text = arguments.value("timeout")) {
    auto seconds = parseSeconds(*text);
    if (!seconds) return "--timeout needs a number of seconds above 0, such as 5 or 0.5";
    // Rounded up to whole milliseconds: 0.5 gives 500 ms and 0.0004 gives 1 ms, never 0.
    options.timeout = std::chrono::milliseconds(static_cast<long>(std::ceil(*seconds * 1000)));
  }
  options.format = arguments.has("json") ? OutputFormat::json : OutputFormat::human;
  options.verbose = arguments.has("verbose");
  // Answers are waited for as long as the time-out says, on every channel.
  options.settings.responseDeadline = options.timeout;
  options.settings.ftpDeadline = options.timeout;
  // The password is read after the other checks, so a bad port or time-out is reported before any
  // prompt appears.
  if (auto problem = readFtpPassword(arguments, options.settings); !problem.empty()) return problem;
  // Devices come last because each takes any port and user not given in its text from the settings
  // filled above.
  return readDevices(arguments, options);
}

}  // namespace tvqctl
