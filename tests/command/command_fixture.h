#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "command/recording_delegate.h"
#include "platform/event_loop/main_loop.h"
#include "platform/event_loop/reactor.h"
#include "support/captured_log.h"
#include "support/fake_device.h"
#include "support/main_loop_io.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::test {

// The two kinds of loop a command object runs on: the library's own, or an
// app's (EventLoop::external).
enum class LoopKind { library, app };

inline std::string nameOf(LoopKind kind) {
  return kind == LoopKind::library ? "LibraryLoop" : "AppLoop";
}

inline void PrintTo(LoopKind kind, std::ostream* out) { *out << nameOf(kind); }

// The loop the command objects of a test run on. An app's own loop is
// watched by the main loop's reactor and dispatched as an app's loop adapter would, so that every
// wait of the tests drives both.
class TestLoop : platform::Reactor::Watcher {
 public:
  explicit TestLoop(LoopKind kind) {
    if (kind == LoopKind::library) return;
    loop_ = EventLoop::external();
    watch_.emplace(*platform::mainReactor(), loop_->descriptor(),
                   static_cast<platform::Reactor::Watcher&>(*this));
  }
  TestLoop(const TestLoop&) = delete;
  TestLoop& operator=(const TestLoop&) = delete;

  bool isAppLoop() const { return loop_.has_value(); }

  // A command object on this loop, with the process's settings as they are now.
  std::unique_ptr<TVQSocketCommand> makeCommand() const {
    if (!loop_) return std::make_unique<TVQSocketCommand>();
    return makeCommand(deviceSettings());
  }
  // A command object on this loop, with settings of its own.
  std::unique_ptr<TVQSocketCommand> makeCommand(DeviceSettings settings) const {
    if (!loop_) return std::make_unique<TVQSocketCommand>(std::move(settings));
    return std::make_unique<TVQSocketCommand>(std::move(settings), *loop_);
  }

 private:
  void descriptorReady(std::uint32_t /*events*/) override { loop_->dispatch(); }

  std::optional<EventLoop> loop_;
  // Declared after the loop, so that it leaves the main reactor's set first.
  std::optional<platform::Reactor::Watch> watch_;
};

// A command object of its own talking to a fake device, with every callback
// and log line recorded.
class CommandFixture : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kDeadline{5};

  explicit CommandFixture(LoopKind loop = LoopKind::library) : testLoop(loop) {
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
  FakeDevice device{mainLoopIo()};
  RecordingDelegate recorder;
  TestLoop testLoop;
  std::unique_ptr<TVQSocketCommand> command;
};

// A fixture whose tests run once on each kind of loop, the loop being their
// parameter: instantiate with kEachLoop and nameOfLoop.
template <typename Fixture>
class OnEachLoop : public ::testing::WithParamInterface<LoopKind>, public Fixture {
 protected:
  OnEachLoop() : Fixture(GetParam()) {}
};

inline const auto kEachLoop = ::testing::Values(LoopKind::library, LoopKind::app);

inline std::string nameOfLoop(const ::testing::TestParamInfo<LoopKind>& info) {
  return nameOf(info.param);
}

// A table of cases (each with a `name`) run once on each kind of loop:
// instantiate with onEachLoop(cases) and nameOfCaseAndLoop.
template <typename Case, typename Fixture>
class TableOnEachLoop : public ::testing::WithParamInterface<std::tuple<Case, LoopKind>>,
                        public Fixture {
 protected:
  TableOnEachLoop() : Fixture(std::get<1>(TableOnEachLoop::GetParam())) {}
  static const Case& testCase() { return std::get<0>(TableOnEachLoop::GetParam()); }
};

template <typename Cases>
auto onEachLoop(Cases cases) {
  return ::testing::Combine(cases, kEachLoop);
}

template <typename Case>
std::string nameOfCaseAndLoop(const ::testing::TestParamInfo<std::tuple<Case, LoopKind>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + nameOf(std::get<1>(info.param));
}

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
