#pragma once

#include <cstdint>
#include <string>

#include "platform/ftp/ftp_client_options.h"

namespace tvq::platform {

// The one server an FTP client talks to, and how it logs in there.
struct FtpLogin {
  std::string host;
  std::uint16_t port = 21;
  std::string user;
  std::string password;
};

// The device's file server and login, as the device settings hold them now.
FtpLogin ftpLoginFromDeviceSettings();

// The client limits that the device settings hold now.
FtpClientOptions ftpOptionsFromDeviceSettings();

}  // namespace tvq::platform
