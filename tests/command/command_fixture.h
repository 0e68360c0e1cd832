#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "command/recording_delegate.h"
#include "platform/event_loop/main_loop.h"
#include "support/captured_log.h"
#include "support/fake_device.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::test {

// A command object of its own talking to a fake device, with every callback
// and log line recorded.
class CommandFixture : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kDeadline{5};

  CommandFixture() {
    DeviceSettings settings = deviceSettings();
    settings.commandPort = device.port();
    setDeviceSettings(settings);
    command = std::make_unique<TVQSocketCommand>();
    command->setDelegate(recorder.delegate);
  }

  bool waitForEvents(std::size_t count) {
    return mainloop::runUntil([&] { return recorder.events.size() >= count; }, kDeadline);
  }
  bool waitForFrames(std::size_t count) {
    return mainloop::runUntil([&] { return device.frames().size() >= count; }, kDeadline);
  }

  CapturedLog log;
  FakeDevice device{platform::mainContext()};
  RecordingDelegate recorder;
  std::unique_ptr<TVQSocketCommand> command;
};

// The request frame the device should see: 0x7E, length, type, payload, 0x7F.
inline std::vector<std::uint8_t> requestFrame(std::uint8_t type, std::string_view payload = {}) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> frame(payload.size() + 7);
  frame[0] = 0x7E;
  for (std::size_t i = 0; i < 4; ++i) frame[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  frame[5] = type;
  std::copy(payload.begin(), payload.end(), frame.begin() + 6);
  frame.back() = 0x7F;
  return frame;
}

}  // namespace tvq::test
