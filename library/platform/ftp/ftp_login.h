#pragma once

#include <cstdint>
#include <string>

#include "platform/ftp/ftp_client_options.h"
#include "tvq/TVQDeviceSettings.h"

namespace tvq::platform {

// The one server an FTP client talks to, and how it logs in there.
struct FtpLogin {
  std::string host;
  std::uint16_t port = 21;
  std::string user;
  std::string password;
  // The folder, relative to the login folder, that every remote path must stay
  // inside; "." is the login folder itself.
  std::string folder = ".";
};

// The device's file server and login, as `settings` hold them, kept inside `folder`.
FtpLogin ftpLoginFrom(const DeviceSettings& settings, std::string folder = ".");
// The limits that the settings ask for; the client's own where they ask for none.
FtpClientOptions ftpClientOptionsFrom(const DeviceSettings& settings);
}  // namespace tvq::platform
