#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "command/recording_delegate.h"
#include "platform/event_loop/main_loop.h"
#include "support/captured_log.h"
#include "support/fake_device.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::test {

// The loop the command objects of a test run on. A run of the tests with
// TVQ_TEST_LOOP=external puts them on an app's own loop (EventLoop::external),
// dispatched from the main loop as an app's loop adapter would, so that every
// wait of the tests drives both; otherwise on the library's own loop.
class TestLoop {
 public:
  static bool external() {
    const char* kind = std::getenv("TVQ_TEST_LOOP");
    return kind != nullptr && std::string_view(kind) == "external";
  }

  TestLoop() {
    if (!external()) return;
    loop_ = EventLoop::external();
    watch_ = std::make_unique<asio::posix::stream_descriptor>(platform::mainContext(),
                                                              ::dup(loop_->descriptor()));
    watch();
  }
  ~TestLoop() {
    if (watch_) watch_->close();
  }
  TestLoop(const TestLoop&) = delete;
  TestLoop& operator=(const TestLoop&) = delete;

  // A command object on this loop, with the process's settings as they are now.
  std::unique_ptr<TVQSocketCommand> makeCommand() const {
    if (!loop_) return std::make_unique<TVQSocketCommand>();
    return std::make_unique<TVQSocketCommand>(deviceSettings(), *loop_);
  }

 private:
  void watch() {
    watch_->async_wait(asio::posix::stream_descriptor::wait_read, [this](std::error_code error) {
      if (error) return;
      loop_->dispatch();
      watch();
    });
  }

  std::optional<EventLoop> loop_;
  std::unique_ptr<asio::posix::stream_descriptor> watch_;
};

// A command object of its own talking to a fake device, with every callback
// and log line recorded.
class CommandFixture : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kDeadline{5};

  CommandFixture() {
    DeviceSettings settings = deviceSettings();
    settings.commandPort = device.port();
    setDeviceSettings(settings);
    renewCommand();
  }

  // A fresh command object, which takes the process's settings as they are now.
  void renewCommand() {
    command = testLoop.makeCommand();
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
  TestLoop testLoop;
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
