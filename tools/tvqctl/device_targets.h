#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tvq/TVQDeviceSettings.h"

namespace tvqctl {

// One device that a run talks to, and how it is named in the output.
struct DeviceTarget {
  std::string name;  // HOST:PORT:FTP_PORT
  tvq::DeviceSettings settings;
};

// Reads "HOST[:PORT[:FTP_PORT]]" (an IPv6 address in brackets); the ports not
// given, and the login, come from `defaults`. Returns what is wrong, or an
// empty text.
std::string readDeviceTarget(std::string_view text, const tvq::DeviceSettings& defaults,
                             DeviceTarget& target);

// One device per line of the file; "#" starts a comment, on a line of its own
// or after an entry, and blank lines are skipped. Returns what is wrong, or an empty text.
std::string readDeviceFile(const std::string& path, const tvq::DeviceSettings& defaults,
                           std::vector<DeviceTarget>& targets);

}  // namespace tvqctl
