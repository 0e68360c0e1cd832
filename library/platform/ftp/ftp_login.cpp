#include "platform/ftp/ftp_login.h"

#include "tvq/TVQDeviceSettings.h"

namespace tvq::platform {

FtpLogin ftpLoginFromDeviceSettings() { return ftpLoginFrom(deviceSettings()); }

FtpLogin ftpLoginFrom(const DeviceSettings& settings) {
  return {settings.deviceHost, settings.ftpPort, settings.ftpUser, settings.ftpPassword};
}

}  // namespace tvq::platform
