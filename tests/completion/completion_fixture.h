#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQMainLoop.h"

namespace tvq::test {

inline constexpr std::chrono::seconds kDeadline{10};

// What one handler was called with, and how often.
template <typename Value>
struct Outcome {
  int calls = 0;
  std::error_code error;
  Value value{};

  auto handler() {
    return [this](std::error_code e, Value v) {
      ++calls;
      error = e;
      value = std::move(v);
    };
  }
};

struct Done {
  int calls = 0;
  std::error_code error;
  auto handler() {
    return [this](std::error_code e) {
      ++calls;
      error = e;
    };
  }
};

// Settings of one device of its own on loopback; nothing else reads them.
inline DeviceSettings loopbackDevice(std::uint16_t commandPort, std::uint16_t ftpPort = 1) {
  DeviceSettings settings;
  settings.deviceHost = "127.0.0.1";
  settings.commandPort = commandPort;
  settings.ftpPort = ftpPort;
  return settings;
}

template <typename... Outcomes>
bool allCalled(const Outcomes&... outcomes) {
  return mainloop::runUntil([&] { return ((outcomes.calls > 0) && ...); }, kDeadline);
}

// Runs what is ready, so that a second call would show.
inline void settle() { mainloop::runFor(std::chrono::milliseconds(50)); }

}  // namespace tvq::test
