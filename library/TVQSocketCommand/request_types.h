#pragma once

#include <cstdint>

namespace tvq::command {

// Request types; the device answers each with the type one above it.
enum RequestType : std::uint32_t {
  kDeviceInfoRequest = 1,
  kUploadDisplayEffectRequest = 3,
  kFileEndRequest = 5,
  kBindUserRequest = 9,
  kPowerRequest = 13,
  kLuminanceRequest = 15,
  kAngleRequest = 17,
  kPlayingFileRequest = 27,
  kConnectRouterRequest = 100,
  kFormatRequest = 109,
  kUpdateRequest = 111,
  // Tells the device that its update file is on the file server.
  kUpdateFileSentRequest = 113,
  kWiFiNameRequest = 115,
  kWiFiPasswordRequest = 117,
  kRestartRequest = 119,
};

}  // namespace tvq::command
