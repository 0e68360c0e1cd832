#include "platform/ftp/ftp_login.h"

#include "tvq/TVQDeviceSettings.h"

namespace tvq::platform {

FtpLogin ftpLoginFromDeviceSettings() {
  const auto settings = deviceSettings();
  return {settings.deviceHost, settings.ftpPort, settings.ftpUser, settings.ftpPassword};
}

}  // namespace tvq::platform
