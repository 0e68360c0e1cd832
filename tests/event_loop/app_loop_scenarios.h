/*
 * A typed test suite that runs the same scenarios against any app loop, through a Driver type that
 * owns the loop and its adapter. Each scenario builds the library's command or file object on the
 * driver's loop. It issues requests while `insideCall` is set, then runs the driver's loop until
 * the handlers report, and checks their results and where they ran. The fixture starts an FTP
 * server and a threaded fake device and points the settings at both on loopback. It also makes a
 * per-process folder for local files. Each driver's test file instantiates the suite with its own
 * Driver.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "event_loop/device_thread.h"
#include "support/ftp_server.h"
#include "tvq/TVQError.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQFileManager.h"
#include "tvq/TVQSocketCommand.h"

// What an app on its own loop (Qt, GLib, libuv) relies on. A driver owns the
// app's loop and its adapter:
//   struct Driver {
//     tvq::EventLoop loop() const;
//     // Runs the app's loop until `done()` or the time-out; returns done().
//     bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
//   };
namespace tvq::test {

using namespace std::chrono_literals;

// Every callback made, with whether it ran on the app's thread and outside the
// call that made its request.
struct CallbackRecord {
  // Captured when the fixture is built, on the test's thread, which is the thread that later runs
  // the app's loop.
  const std::thread::id appThread = std::this_thread::get_id();
  // True only while a test is issuing requests, so any callback that sees it true was made from
  // within the request call itself.
  bool insideCall = false;
  // One entry per broken rule, naming the callback; every scenario expects it to end empty.
  std::vector<std::string> misplaced;
  int count = 0;

  // Adds up to two entries for one call: one for the wrong thread and one for running inside the
  // call.
  void record(const std::string& name) {
    ++count;
    if (std::this_thread::get_id() != appThread) misplaced.push_back(name + " off the app thread");
    if (insideCall) misplaced.push_back(name + " inside the call");
  }
  // Builds a handler of the shape the library expects for the given answer types; it ignores the
  // answers and keeps only the error. For example, handler<int>("upload", errors) gives a callable
  // taking (error_code, int). It holds `this` and `errors` by reference, so both must outlive
  // every call the library makes.
  template <typename... Answer>
  TVQHandler<Answer...> handler(const std::string& name, std::vector<std::error_code>& errors) {
    return [this, name, &errors](std::error_code error, Answer...) {
      record(name);
      errors.push_back(error);
    };
  }
};

// Members are built in declaration order. By the time the constructor body runs, the server and
// device already have their ports.
template <typename Driver>
class AppLoop : public ::testing::Test {
 protected:
  AppLoop() {
    settings.deviceHost = "127.0.0.1";
    settings.commandPort = device.port();
    settings.ftpPort = ftp.port();
    settings.ftpUser = ftp.options().user;
    settings.ftpPassword = ftp.options().password;
  }

  // Writes `size` bytes of 'u', replacing any earlier file of that name. For example, 1 << 20
  // gives a 1048576-byte file.
  std::filesystem::path writeFile(const std::string& name, std::size_t size) {
    auto path = folder / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'u');
    return path;
  }
  // Runs before the members are destroyed, so the driver and servers still exist while the folder
  // is removed.
  ~AppLoop() override { std::filesystem::remove_all(folder); }

  FtpServer ftp;
  DeviceThread device;
  DeviceSettings settings;
  CallbackRecord callbacks;
  // Named by process id so parallel test processes keep apart; create_directories accepts a folder
  // left by an earlier test in the same process.
  const std::filesystem::path folder = [] {
    auto path =
        std::filesystem::temp_directory_path() / ("tvq-app-loop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  // Declared last, so the app's loop and adapter are built after the device and server and
  // destroyed before them.
  Driver app;
};

TYPED_TEST_SUITE_P(AppLoop);

TYPED_TEST_P(AppLoop, EveryCommandReachesItsHandlerAndTheDelegateOnTheAppThread) {
  TVQSocketCommand command(this->settings, this->app.loop());
  CallbackRecord& calls = this->callbacks;
  auto delegate = std::make_shared<TVQCommandDelegate>();
  int delegateCalls = 0;
  // Makes one delegate callback that accepts any arguments, records the name and counts the call;
  // `name` is a string literal, so copying the pointer is enough.
  auto heard = [&](const char* name) {
    return [&calls, &delegateCalls, name](auto&&...) {
      calls.record(name);
      ++delegateCalls;
    };
  };
  delegate->didReceivedInfo = heard("didReceivedInfo");
  delegate->didUploadResult = heard("didUploadResult");
  delegate->didSendEndResult = heard("didSendEndResult");
  delegate->didBingUsersResult = heard("didBingUsersResult");
  delegate->didPowerResult = heard("didPowerResult");
  delegate->didLuminanceResult = heard("didLuminanceResult");
  delegate->didAngleResult = heard("didAngleResult");
  delegate->didCurrentPlayFileName = heard("didCurrentPlayFileName");
  delegate->didConnectRouter = heard("didConnectRouter");
  delegate->didFormatResult = heard("didFormatResult");
  delegate->didSetWiFiNameSuccess = heard("didSetWiFiNameSuccess");
  delegate->didSetWiFiPasswordSuccess = heard("didSetWiFiPasswordSuccess");
  delegate->didRestartResult = heard("didRestartResult");
  command.setDelegate(delegate);

  std::vector<std::error_code> errors;
  // Set before the first request, so a handler or delegate call made synchronously by any of the
  // 14 calls lands in `misplaced`.
  calls.insideCall = true;
  command.getDeviceMessage(calls.handler<std::string>("info", errors));
  command.requestUploadDevice(calls.handler<int>("upload", errors));
  command.sendFileEnd(calls.handler<int>("file end", errors));
  command.bingUser("user", "name", "example.org", calls.handler<int>("bind", errors));
  command.devicePower("1", calls.handler<bool>("power", errors));
  command.luminanceController("50", calls.handler<std::string>("luminance", errors));
  command.angleController("90", calls.handler<std::optional<std::string>>("angle", errors));
  command.getCurrentPlayingFileName("a.mp4",
                                    calls.handler<std::optional<std::string>>("playing", errors));
  command.connectRouterSsid("ssid", "secret", calls.handler<>("router", errors));
  command.formatSDCard(calls.handler<int>("format", errors));
  command.setWiFiName("name", calls.handler<>("wifi name", errors));
  command.setWiFiPassword("secret", calls.handler<>("wifi password", errors));
  command.restartCommand(calls.handler<int>("restart", errors));
  command.sendCommandType(1, std::nullopt, calls.handler<std::vector<std::uint8_t>>("raw", errors));
  // Cleared before the loop runs; from here on, callbacks are expected to come only from the
  // driver's loop.
  calls.insideCall = false;

  // Waits for all 14 handlers and at least 14 delegate calls; on time-out, the message shows how
  // far each count got.
  ASSERT_TRUE(this->app.runUntil([&] { return errors.size() == 14 && delegateCalls >= 14; }, 10s))
      << errors.size() << " handlers, " << delegateCalls << " delegate calls";
  // Every request got its answer; the one-byte body reads as no answer for a few types.
  for (auto error : errors) {
    EXPECT_TRUE(!error || error == TVQErrc::malformedAnswer) << error.message();
  }
  EXPECT_EQ(calls.misplaced, std::vector<std::string>{});
}

// A 1 MiB upload: progress must be non-decreasing and end at exactly 1.0, and the copy in the
// server's media folder must have the same size.
TYPED_TEST_P(AppLoop, AnUploadReportsExactProgressOnTheAppThread) {
  TVQFileManager files(this->settings, this->app.loop());
  CallbackRecord& calls = this->callbacks;
  const auto path = this->writeFile("clip.bin", 1 << 20);
  std::vector<float> progress;
  std::vector<std::error_code> errors;
  calls.insideCall = true;
  files.uploadFilePath(
      path.string(),
      [&](float fraction) {
        calls.record("progress");
        progress.push_back(fraction);
      },
      calls.handler<TVQFileResult>("upload", errors));
  calls.insideCall = false;

  // The final handler is the last callback of the upload, so one error entry means it is over.
  ASSERT_TRUE(this->app.runUntil([&] { return !errors.empty(); }, 30s));
  EXPECT_FALSE(errors[0]) << errors[0].message();
  ASSERT_FALSE(progress.empty());
  // Compared exactly, so the last report must be precisely 1.0f and not merely close to it.
  EXPECT_EQ(progress.back(), 1.0f);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(std::filesystem::file_size(this->ftp.mediaFolder() / "clip.bin"), 1u << 20);
  EXPECT_EQ(calls.misplaced, std::vector<std::string>{});
}

// The firmware file goes to the FTP server's root, not its media folder. The verdict then comes
// from the device's answer; code 1 matches the one-byte body that every DeviceThread answer
// carries.
TYPED_TEST_P(AppLoop, AnUpdateGoesToTheFileServerAndEndsWithTheDevicesVerdict) {
  TVQSocketCommand command(this->settings, this->app.loop());
  CallbackRecord& calls = this->callbacks;
  const auto path = this->writeFile("firmware.bin", 200000);
  std::vector<float> progress;
  // Empty until the update handler runs, so it doubles as the flag the loop waits for.
  std::optional<TVQUpdateResult> result;
  std::error_code error;
  calls.insideCall = true;
  command.updataDeviceWithBinPath(
      path.string(),
      [&](float fraction) {
        calls.record("progress");
        progress.push_back(fraction);
      },
      [&](std::error_code why, TVQUpdateResult answer) {
        calls.record("update");
        error = why;
        result = answer;
      });
  calls.insideCall = false;

  ASSERT_TRUE(this->app.runUntil([&] { return result.has_value(); }, 30s));
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(result->code, 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0f);
  EXPECT_EQ(std::filesystem::file_size(this->ftp.root() / "firmware.bin"), 200000u);
  EXPECT_EQ(calls.misplaced, std::vector<std::string>{});
}

// A device that accepts but never answers: with a 300 ms deadline, the request must end with
// noAnswer, well within the 10 s the loop is given.
TYPED_TEST_P(AppLoop, ADeviceThatNeverAnswersEndsTheRequestOnTheAppThread) {
  DeviceThread silent(true);
  // A copy, so the fixture's own settings still point at the answering device.
  auto silentSettings = this->settings;
  silentSettings.commandPort = silent.port();
  silentSettings.responseDeadline = 300ms;
  TVQSocketCommand command(silentSettings, this->app.loop());
  CallbackRecord& calls = this->callbacks;
  std::vector<std::error_code> errors;
  calls.insideCall = true;
  command.getDeviceMessage(calls.handler<std::string>("info", errors));
  calls.insideCall = false;

  ASSERT_TRUE(this->app.runUntil([&] { return !errors.empty(); }, 10s));
  EXPECT_EQ(errors[0], TVQErrc::noAnswer);
  EXPECT_EQ(calls.misplaced, std::vector<std::string>{});
}

// Every scenario must be listed here; the instantiations in the driver files run only what is
// registered.
REGISTER_TYPED_TEST_SUITE_P(AppLoop, EveryCommandReachesItsHandlerAndTheDelegateOnTheAppThread,
                            AnUploadReportsExactProgressOnTheAppThread,
                            AnUpdateGoesToTheFileServerAndEndsWithTheDevicesVerdict,
                            ADeviceThatNeverAnswersEndsTheRequestOnTheAppThread);

}  // namespace tvq::test
