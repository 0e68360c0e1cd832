/*
 * Parses device addresses of the form HOST[:PORT[:FTP_PORT]], given alone or one per line of a
 * list file, into DeviceTarget values that start from the default settings. readDeviceTarget
 * splits off the host (bracketed for IPv6), checks it and reads up to two ports. It then builds
 * the output name with all three parts filled in. readDeviceFile strips comments and blank lines,
 * and prefixes any error with the file's path and line number.
 */
#include "device_targets.h"

#include <fstream>

#include "value_checks.h"

namespace tvqctl {
namespace {

// Spaces, tabs and carriage returns count as blank, the last so that files with CRLF line ends
// read cleanly. An all-blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string readPort(std::string_view text, std::string_view what, std::uint16_t& port) {
  auto value = parseWholeNumber(text, 65535);
  // Zero is within the bound but is no usable port, so it is refused too. On any error, port is
  // left unchanged.
  if (!value || *value == 0) return std::string(what) + " needs a port from 1 to 65535";
  port = static_cast<std::uint16_t>(*value);
  return {};
}

}  // namespace

std::string readDeviceTarget(std::string_view text, const tvq::DeviceSettings& defaults,
                             DeviceTarget& target) {
  const std::string given(text);
  // The settings are copied from defaults before parsing, so every port not given, and the login,
  // keep the defaults' values.
  target.settings = defaults;
  std::string_view host;
  std::string_view ports;
  // In the bracketed form, "[a:b]:5:6" gives host "a:b" and ports ":5:6". Anything after "]" must
  // start with ":".
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return "device " + given + ": no \"]\" after the address";
    host = text.substr(1, close - 1);
    ports = text.substr(close + 1);
    if (!ports.empty() && !ports.starts_with(':')) {
      return "device " + given + ": \":\" must follow the address";
    }
  } else {
    // Unbracketed, the first colon ends the host: "h:5:6" gives host "h" and ports ":5:6". With no
    // colon, ports stays empty and both defaults stand.
    const auto colon = text.find(':');
    host = text.substr(0, colon);
    ports = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (auto problem = checkRemoteName("device " + given + ": the address", host); !problem.empty()) {
    return problem;
  }
  target.settings.deviceHost = std::string(host);
  if (!ports.empty()) {
    // The leading ":" is dropped. The text up to the next colon is the command port and the rest
    // is the FTP port, so "h:5" sets only the command port.
    ports.remove_prefix(1);
    const auto colon = ports.find(':');
    if (auto problem =
            readPort(ports.substr(0, colon), "device " + given, target.settings.commandPort);
        !problem.empty()) {
      return problem;
    }
    if (colon != std::string_view::npos) {
      if (auto problem =
              readPort(ports.substr(colon + 1), "device " + given, target.settings.ftpPort);
          !problem.empty()) {
        return problem;
      }
    }
  }
  // Only the bracketed form can leave a ":" in the host, so the brackets are put back and the name
  // reads again in the same format.
  const bool bracketed = target.settings.deviceHost.find(':') != std::string::npos;
  target.name = (bracketed ? "[" + target.settings.deviceHost + "]" : target.settings.deviceHost) +
                ":" + std::to_string(target.settings.commandPort) + ":" +
                std::to_string(target.settings.ftpPort);
  return {};
}

std::string readDeviceFile(const std::string& path, const tvq::DeviceSettings& defaults,
                           std::vector<DeviceTarget>& targets) {
  std::ifstream in(path);
  if (!in) return "cannot read the device list " + path;
  std::string line;
  // Lines are numbered from 1 and counted even when skipped, so an error names the line as it
  // stands in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // No address or port holds a "#", so it ends the entry wherever it stands.
    const auto text = trimmed(std::string_view(line).substr(0, line.find('#')));
    if (text.empty()) continue;
    DeviceTarget target;
    // The first bad entry stops the reading; targets keeps the entries read before it.
    if (auto problem = readDeviceTarget(text, defaults, target); !problem.empty()) {
      return path + " line " + std::to_string(number) + ": " + problem;
    }
    targets.push_back(std::move(target));
  }
  return {};
}

}  // namespace tvqctl
