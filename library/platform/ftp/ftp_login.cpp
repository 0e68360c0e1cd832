#include "platform/ftp/ftp_login.h"

#include "tvq/TVQDeviceSettings.h"

namespace tvq::platform {

FtpLogin ftpLoginFromDeviceSettings() {
  const auto settings = deviceSettings();
  return {settings.deviceHost, settings.ftpPort, settings.ftpUser, settings.ftpPassword};
}

}  // namespace tvq::platform

namespace tvq::platform {

FtpClientOptions ftpOptionsFromDeviceSettings() {
  FtpClientOptions options;
  options.uploadConfirmLimit = deviceSettings().ftpUploadConfirmLimit;
  return options;
}

}  // namespace tvq::platform
