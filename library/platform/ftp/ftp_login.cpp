/*
 * Builds the FTP login and the client limits from the device settings. When the one optional
 * deadline is set, it bounds opening, the data connection, stalled data and the server's reply
 * alike; otherwise the options keep their defaults.
 */
#include "platform/ftp/ftp_login.h"

#include <algorithm>
#include <utility>

#include "tvq/TVQDeviceSettings.h"

namespace tvq::platform {

FtpLogin ftpLoginFrom(const DeviceSettings& settings, std::string folder) {
  return {settings.deviceHost, settings.ftpPort, settings.ftpUser, settings.ftpPassword,
          std::move(folder)};
}

FtpClientOptions ftpClientOptionsFrom(const DeviceSettings& settings) {
  FtpClientOptions options;
  options.uploadConfirmLimit = settings.ftpUploadConfirmLimit;
  // A deadline of 1.5 s gives a reply limit of 2 s, and one of 0.2 s gives 1 s.
  if (const auto deadline = settings.ftpDeadline) {
    options.openLimit = *deadline;
    options.dataConnectionLimit = *deadline;
    options.stalledDataLimit = *deadline;
    // Whole seconds, at least one: libcurl counts these in seconds.
    options.serverReplyLimit =
        std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(*deadline));
  }
  return options;
}

}  // namespace tvq::platform
