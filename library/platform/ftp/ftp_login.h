#pragma once

#include <cstdint>
#include <string>

#include "tvq/TVQDeviceSettings.h"

namespace tvq::platform {

// The one server an FTP client talks to, and how it logs in there.
struct FtpLogin {
  std::string host;
  std::uint16_t port = 21;
  std::string user;
  std::string password;
};

// The device's file server and login, as the process's device settings hold them now.
FtpLogin ftpLoginFromDeviceSettings();
FtpLogin ftpLoginFrom(const DeviceSettings& settings);

}  // namespace tvq::platform
