#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_device.h"

namespace tvq::test {

// Request type of getCurrentPlayingFileName; its answer carries the request's
// own text back, so every answer names the request it belongs to.
inline constexpr std::uint8_t kPlayingRequest = 27;

inline Reply echoOf(const ReceivedFrame& frame) {
  return response(static_cast<std::uint8_t>(frame.type + 1), frame.payload);
}

inline Reply echoEveryRequest(const ReceivedFrame& frame) {
  return frame.type == kPlayingRequest ? echoOf(frame) : noAnswer();
}

inline std::vector<std::uint8_t> concatenated(std::vector<std::uint8_t> first,
                                              const std::vector<std::uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace tvq::test
