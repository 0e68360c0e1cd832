// Commands for the device's own access point, joining a router, and binding.
#include <array>
#include <string>

#include "device_request.h"
#include "secret_input.h"
#include "value_checks.h"

namespace tvqctl {
namespace {

using tvq::TVQSocketCommand;

// readSecret gets the --password-file value, the variable's name and the prompt. A read error, a
// missing or empty password, and text the device cannot take all become bad-argument failures.
std::variant<std::string, Failure> wifiPassword(const Invocation& invocation,
                                                std::string_view prompt) {
  SecretOutcome outcome =
      readSecret({invocation.arguments().value("password-file"), wifiPasswordVariable, prompt});
  if (!outcome.error.empty()) return badArguments(outcome.error);
  // An empty password counts as none given.
  if (!outcome.secret || outcome.secret->empty()) {
    return badArguments("no password given: set " + std::string(wifiPasswordVariable) +
                        ", use --password-file FILE, or run on a terminal to be asked");
  }
  if (auto problem = checkDeviceText("the password", *outcome.secret); !problem.empty()) {
    return badArguments(problem);
  }
  return *outcome.secret;
}

Task<Outcome> runWifiName(Invocation& invocation) {
  const auto& words = invocation.arguments().positionals;
  if (words.size() != 1) co_return badArguments("wifi-name takes exactly one name");
  // The name is checked as a remote name first; its size is checked next, with the prefix it
  // travels under.
  if (auto problem = checkRemoteName("the name", words[0]); !problem.empty()) {
    co_return badArguments(problem);
  }
  // The size is measured with the "wifiname=Q7_" prefix, so the name counts at the length it is
  // sent with.
  if (auto problem = checkRequestSize("the name", {"wifiname=Q7_", words[0]}); !problem.empty()) {
    co_return badArguments(problem);
  }
  auto answer = co_await askConfirmation(
      invocation, "the access point's confirmation",
      [&](TVQSocketCommand& c, auto handler) { c.setWiFiName(words[0], std::move(handler)); });
  if (auto* failure = std::get_if<Failure>(&answer)) co_return *failure;
  // The name shown and stored includes the Q7_ prefix, as the access point takes it.
  std::string full = "Q7_" + words[0];
  co_return Result().field("wifi_name", full).line("access point name: " + full);
}

Task<Outcome> runWifiPassword(Invocation& invocation) {
  if (!invocation.arguments().positionals.empty()) {
    co_return badArguments("wifi-password takes no arguments; the password comes from " +
                           std::string(wifiPasswordVariable) + ", --password-file or a prompt");
  }
  // Read once, whatever the number of devices.
  auto password = invocation.shared().once(
      "wifi-password", [&] { return wifiPassword(invocation, "New access point password: "); });
  if (auto* failure = std::get_if<Failure>(&password)) co_return *failure;
  // The size check runs for each device, after the once-only read, so a password that is too long
  // fails every device the same way.
  if (auto problem =
          checkRequestSize("the password", {"wifipass=", std::get<std::string>(password)});
      !problem.empty()) {
    co_return badArguments(problem);
  }
  auto answer = co_await askConfirmation(
      invocation, "the access point's confirmation", [&](TVQSocketCommand& c, auto handler) {
        c.setWiFiPassword(std::get<std::string>(password), std::move(handler));
      });
  if (auto* failure = std::get_if<Failure>(&answer)) co_return *failure;
  co_return Result().field("wifi_password_set", true).line("access point password: set");
}

Task<Outcome> runJoinRouter(Invocation& invocation) {
  const auto& words = invocation.arguments().positionals;
  if (words.size() != 1)
    co_return badArguments("join-router takes exactly one network name (SSID)");
  if (auto problem = checkRemoteName("the network name", words[0]); !problem.empty()) {
    co_return badArguments(problem);
  }
  // The key differs from "wifi-password", so the two prompts never share an answer; across
  // devices, join-router asks only once.
  auto password = invocation.shared().once(
      "router-password", [&] { return wifiPassword(invocation, "Router password: "); });
  if (auto* failure = std::get_if<Failure>(&password)) co_return *failure;
  // The measured text mirrors the join request: the SSID, the password and "&encry=2", joined as
  // they are sent.
  if (auto problem = checkRequestSize(
          "the network name with its password",
          {"ssid=", words[0], "&pass=", std::get<std::string>(password), "&encry=2"});
      !problem.empty()) {
    co_return badArguments(problem);
  }
  auto answer = co_await askConfirmation(
      invocation, "the router confirmation", [&](TVQSocketCommand& c, auto handler) {
        c.connectRouterSsid(words[0], std::get<std::string>(password), std::move(handler));
      });
  if (auto* failure = std::get_if<Failure>(&answer)) co_return *failure;
  co_return Result().field("ssid", words[0]).line("joining router: " + words[0]);
}

Task<Outcome> runBind(Invocation& invocation) {
  const auto& arguments = invocation.arguments();
  if (!arguments.positionals.empty()) co_return badArguments("bind takes only options; see --help");
  auto code = arguments.value("code");
  auto name = arguments.value("name");
  auto domain = arguments.value("domain");
  // An option given as empty text counts as absent.
  auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (!given(code) && !given(name) && !given(domain)) {
    co_return badArguments("bind needs at least one of --code, --name and --domain");
  }
  struct Field {
    const char* option;
    const char* key;
    // A reference to the optionals above, which live for as long as the coroutine does.
    const std::optional<std::string>& value;
  };
  // The payload as it goes out, built only to check its size.
  std::string payload;
  // Fields are taken in the order code, name, domain, and the first device-text problem fails
  // under the option's name. For example, --code A --domain B builds "AdvertisersCode=A&Domain=B".
  for (const Field& field :
       {Field{"--code", "AdvertisersCode=", code}, Field{"--name", "DeviceName=", name},
        Field{"--domain", "Domain=", domain}}) {
    if (!given(field.value)) continue;
    if (auto problem = checkDeviceText(field.option, *field.value); !problem.empty()) {
      co_return badArguments(problem);
    }
    if (!payload.empty()) payload += '&';
    payload += field.key;
    payload += *field.value;
  }
  if (auto problem = checkRequestSize("the binding data", {payload}); !problem.empty()) {
    co_return badArguments(problem);
  }
  auto answer = co_await askDevice<int>(invocation, "the binding result",
                                        [&](TVQSocketCommand& c, auto handler) {
                                          // All three optionals go to the device as they are,
                                          // empty or absent ones included; the payload built above
                                          // is used only for the size check.
                                          c.bingUser(code, name, domain, std::move(handler));
                                        });
  co_return resultCodeOutcome(std::move(answer), "bind");
}

// Shared by wifi-password and join-router.
constexpr std::array<OptionDefinition, 1> passwordOptions = {{
    {"password-file", "FILE",
     "read the password from the first line of FILE (\"-\": standard input)"},
}};

constexpr std::array<OptionDefinition, 3> bindOptions = {{
    {"code", "TEXT", "the advertiser code"},
    {"name", "TEXT", "the device name"},
    {"domain", "TEXT", "the domain"},
}};

// The order here is the order in which findCommand searches this group.
constexpr std::array<CommandDefinition, 4> commands = {{
    {"wifi-name",
     "NAME",
     "name the device's access point",
     "Sets the name of the device's own Wi-Fi access point to Q7_ followed by NAME: the "
     "Q7_ is always added on the way out, so give NAME without it.",
     {},
     runWifiName},
    {"wifi-password", "[--password-file FILE]", "set the access point's password",
     "Sets the password of the device's own Wi-Fi access point. The password comes from "
     "--password-file, else $TVQ_WIFI_PASSWORD, else a prompt on the terminal; never from "
     "the command line.",
     passwordOptions, runWifiPassword},
    {"join-router", "SSID [--password-file FILE]", "make the device join a Wi-Fi network",
     "Asks the device to join the router's network SSID. The password comes from "
     "--password-file, else $TVQ_WIFI_PASSWORD, else a prompt on the terminal; never from "
     "the command line.",
     passwordOptions, runJoinRouter},
    {"bind", "[--code TEXT] [--name TEXT] [--domain TEXT]", "store the binding data",
     "Stores the advertiser code, the device name and the domain on the device; at least "
     "one is needed.",
     bindOptions, runBind},
}};

}  // namespace

std::span<const CommandDefinition> networkCommands() { return commands; }

}  // namespace tvqctl
