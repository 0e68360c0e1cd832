#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tvq/TVQDeviceRules.h"
#include "tvq/TVQExport.h"

namespace tvq {

// Where the device is and how to log in to its file server. An object made
// with settings of its own uses those. The others read the process's settings
// once, when they create their socket or FTP client, and keep what they read;
// replace them before creating the objects that should use them.
struct DeviceSettings {
  // The device's address on the Wi-Fi network that it opens itself (IPv4 or
  // IPv6), or a name for it, which is looked up without holding up the loop.
  std::string deviceHost = "192.168.100.1";
  std::uint16_t commandPort = kDefaultCommandPort;
  // How long a command waits for the device's answer, from when it was
  // written; then it ends with TVQErrc::noAnswer and one log line. For one
  // more such time its answer is still expected: the next command of the same
  // answer type goes out only once that late answer came (it reaches the
  // delegate, never a handler) or the time is over. Commands of other types go
  // out meanwhile. An answer later than twice this time cannot be told from the
  // answer to the next command of its type, and is taken as that.
  std::chrono::milliseconds responseDeadline{10000};
  std::uint16_t ftpPort = kDefaultFtpPort;
  std::string ftpUser{kDefaultFtpUser};
  std::string ftpPassword{kDefaultFtpPassword};
  // How long the file server may take to confirm an upload that it has received
  // whole (some devices write the file out first). At most 60 s.
  std::chrono::seconds ftpUploadConfirmLimit{60};
  // How long any other step of an FTP request may wait for the server: opening
  // the connection and logging in, each reply, data that stops moving. Absent:
  // 30 s to open and for data, 60 s for a reply.
  std::optional<std::chrono::milliseconds> ftpDeadline;
};

// A copy of the settings in force. Thread-safe.
TVQ_EXPORT DeviceSettings deviceSettings();

// Replaces the settings for objects created from now on. Thread-safe.
TVQ_EXPORT void setDeviceSettings(DeviceSettings settings);

}  // namespace tvq
