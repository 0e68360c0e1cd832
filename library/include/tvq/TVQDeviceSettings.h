#pragma once

#include <cstdint>
#include <string>

#include "tvq/TVQExport.h"

namespace tvq {

// Where the device is and how to log in to its file server. Objects read the
// settings once, when they create their socket or FTP client, and keep what
// they read; replace them before creating the objects that should use them.
struct DeviceSettings {
  // The device's address on the Wi-Fi network that it opens itself.
  std::string deviceHost = "192.168.100.1";
  std::uint16_t commandPort = 9910;
  std::uint16_t ftpPort = 21;
  std::string ftpUser = "velmor";
  std::string ftpPassword = "pexturovang";
};

// A copy of the settings in force. Thread-safe.
TVQ_EXPORT DeviceSettings deviceSettings();

// Replaces the settings for objects created from now on. Thread-safe.
TVQ_EXPORT void setDeviceSettings(DeviceSettings settings);

}  // namespace tvq
