#pragma once

#include <cstdint>

namespace tvq::command {

// Response types: each answers the request type one below it.
enum ResponseType : std::uint8_t {
  kDeviceInfo = 2,
  kUploadDisplayEffect = 4,
  kFileEnd = 6,
  kBindUser = 10,
  kPower = 14,
  kLuminance = 16,
  kAngle = 18,
  kPlayingFile = 28,
  kRouterConnected = 101,  // header only
  kFormat = 110,
  kUpdateFileRequested = 112,
  kUpdateResult = 114,
  kWiFiNameSet = 116,      // header only
  kWiFiPasswordSet = 118,  // header only
  kRestart = 120,
};

}  // namespace tvq::command
