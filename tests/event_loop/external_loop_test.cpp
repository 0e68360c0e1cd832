#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "event_loop/device_thread.h"
#include "platform/event_loop/main_loop.h"
#include "platform/event_loop/reactor.h"
#include "support/ftp_server.h"
#include "support/host_names.h"
#include "tvq/TVQError.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQFileManager.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::test {
namespace {

using namespace std::chrono_literals;

// The app's own loop, at its plainest: poll() on the descriptor, dispatch()
// when it is readable. Counts the times it was woken.
struct PollLoop {
  EventLoop loop = EventLoop::external();
  int wakeUps = 0;

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd watch{loop.descriptor(), POLLIN, 0};
      if (::poll(&watch, 1, static_cast<int>(left.count())) == 1) {
        ++wakeUps;
        loop.dispatch();
      }
    }
    return true;
  }
  // Runs for `duration` whatever happens; returns the wake-ups in that time.
  int runFor(std::chrono::milliseconds duration) {
    const int before = wakeUps;
    runUntil([] { return false; }, duration);
    return wakeUps - before;
  }
};

class ExternalLoop : public ::testing::Test {
 protected:
  ExternalLoop() {
    settings.deviceHost = "127.0.0.1";
    settings.commandPort = device.port();
    settings.ftpPort = ftp.port();
    settings.ftpUser = ftp.options().user;
    settings.ftpPassword = ftp.options().password;
  }

  const std::thread::id appThread = std::this_thread::get_id();
  FtpServer ftp;
  DeviceThread device;
  DeviceSettings settings;
  PollLoop app;
};

// The app's thread is busy for longer than the deadline while the answers
// arrive in time: they are delivered, as on the library's own loop, never
// turned into noAnswer.
TEST_F(ExternalLoop, AnswersThatArrivedInTimeSurviveABusyAppThread) {
  using Clock = std::chrono::steady_clock;
  settings.responseDeadline = 1s;
  TVQSocketCommand command(settings, app.loop);
  int connected = 0;
  command.getDeviceMessage([&](std::error_code, const std::string&) { ++connected; });
  ASSERT_TRUE(app.runUntil([&] { return connected == 1; }));

  std::vector<std::error_code> errors;
  const auto start = Clock::now();
  command.restartCommand([&](std::error_code error, int) { errors.push_back(error); });
  command.formatSDCard([&](std::error_code error, int) { errors.push_back(error); });
  // Busy: neither dispatching nor polling until both answers are out and the
  // deadline has passed.
  while (device.answered < 3 && Clock::now() < start + 5s) {
  }
  const Clock::time_point answeredAt{Clock::duration{device.lastAnswerAt.load()}};
  while (Clock::now() < start + settings.responseDeadline + 200ms) {
  }
  if (answeredAt >= start + settings.responseDeadline) GTEST_SKIP() << "the device answered late";

  ASSERT_TRUE(app.runUntil([&] { return errors.size() == 2; }));
  EXPECT_FALSE(errors[0]) << errors[0].message();
  EXPECT_FALSE(errors[1]) << errors[1].message();
}

TEST_F(ExternalLoop, CommandsReachHandlerAndDelegateOnTheAppThreadNeverInsideTheCall) {
  TVQSocketCommand command(settings, app.loop);
  auto delegate = std::make_shared<TVQCommandDelegate>();
  std::vector<std::thread::id> threads;
  int infos = 0;
  delegate->didReceivedInfo = [&](const std::string&) {
    threads.push_back(std::this_thread::get_id());
    ++infos;
  };
  command.setDelegate(delegate);

  int answered = 0;
  bool inCall = true;
  std::vector<bool> ranInsideCall;
  auto count = [&](std::error_code error, auto&&...) {
    EXPECT_FALSE(error) << error.message();
    threads.push_back(std::this_thread::get_id());
    ranInsideCall.push_back(inCall);
    ++answered;
  };
  command.getDeviceMessage(count);
  command.formatSDCard(count);
  command.restartCommand(count);
  // A check that fails ends the request without sending, also later.
  command.updataDeviceWithBinPath(std::nullopt, {}, [&](std::error_code error, auto&&...) {
    EXPECT_EQ(error, TVQErrc::missingArgument);
    threads.push_back(std::this_thread::get_id());
    ranInsideCall.push_back(inCall);
    ++answered;
  });
  inCall = false;

  ASSERT_TRUE(app.runUntil([&] { return answered == 4 && infos == 1; }));
  for (bool inside : ranInsideCall) EXPECT_FALSE(inside);
  for (auto id : threads) EXPECT_EQ(id, appThread);
}

TEST_F(ExternalLoop, AnUploadReportsItsProgressAndEndOnTheAppThread) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("tvq-external-loop-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(file, std::ios::binary) << std::string(300000, 'x');
  TVQFileManager files(settings, app.loop);

  std::vector<float> progress;
  std::vector<std::thread::id> threads;
  bool done = false;
  bool inCall = true;
  files.uploadFilePath(
      file.string(),
      [&](float fraction) {
        progress.push_back(fraction);
        threads.push_back(std::this_thread::get_id());
      },
      [&](std::error_code error, const TVQFileResult&) {
        EXPECT_FALSE(error) << error.message();
        EXPECT_FALSE(inCall);
        threads.push_back(std::this_thread::get_id());
        done = true;
      });
  inCall = false;

  ASSERT_TRUE(app.runUntil([&] { return done; }, 20s));
  std::filesystem::remove(file);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0f);
  for (auto id : threads) EXPECT_EQ(id, appThread);
  EXPECT_EQ(std::filesystem::file_size(ftp.mediaFolder() / file.filename()), 300000u);
}

// With a connected device and a file manager that did its work, nothing wakes
// the app's loop once the request's deadline, whose timer is left armed, has
// passed.
TEST_F(ExternalLoop, AnIdleLibraryNeverWakesTheAppsLoop) {
  settings.responseDeadline = 100ms;
  TVQSocketCommand command(settings, app.loop);
  TVQFileManager files(settings, app.loop);
  bool answered = false;
  command.getDeviceMessage([&](std::error_code, const std::string&) { answered = true; });
  bool listed = false;
  files.getDeviceFileList([&](std::error_code, const TVQFileResult&) { listed = true; });
  ASSERT_TRUE(app.runUntil([&] { return answered && listed; }, 20s));
  app.runFor(300ms);

  EXPECT_EQ(app.runFor(500ms), 0);
}

// The same on the library's own loop: run() waits in the main reactor's
// descriptor, which stays quiet once the work is done.
TEST_F(ExternalLoop, AnIdleLibraryNeverWakesTheMainLoopEither) {
  settings.responseDeadline = 100ms;
  TVQSocketCommand command(settings);
  TVQFileManager files(settings);
  bool answered = false;
  command.getDeviceMessage([&](std::error_code, const std::string&) { answered = true; });
  bool listed = false;
  files.getDeviceFileList([&](std::error_code, const TVQFileResult&) { listed = true; });
  ASSERT_TRUE(mainloop::runUntil([&] { return answered && listed; }, 20s));
  mainloop::runFor(300ms);

  pollfd watch{platform::mainReactor()->descriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&watch, 1, 500), 0) << "the idle main loop would have been woken";
}

// Once its answer is in, a request's deadline is nothing the app's loop waits for.
TEST_F(ExternalLoop, AnAnsweredRequestsDeadlineNeverWakesTheAppsLoop) {
  settings.responseDeadline = 100ms;
  TVQSocketCommand command(settings, app.loop);
  int answered = 0;
  for (int i = 0; i < 3; ++i) {
    command.getDeviceMessage([&](std::error_code, const std::string&) { ++answered; });
    ASSERT_TRUE(app.runUntil([&] { return answered == i + 1; }));
  }
  EXPECT_EQ(app.runFor(400ms), 0);
}

// The app's thread, busy elsewhere, comes back after the deadline: an answer
// that was in by then is the request's answer, not a missed deadline.
TEST_F(ExternalLoop, AnAnswerInBeforeTheDeadlineCountsWhenTheAppsThreadWasBusy) {
  settings.responseDeadline = 100ms;
  TVQSocketCommand command(settings, app.loop);
  std::vector<std::error_code> endings;
  command.getDeviceMessage(
      [&](std::error_code error, const std::string&) { endings.push_back(error); });
  ASSERT_TRUE(app.runUntil([&] { return endings.size() == 1; }));
  const auto sent = std::chrono::steady_clock::now();
  command.getDeviceMessage(
      [&](std::error_code error, const std::string&) { endings.push_back(error); });
  pollfd watch{app.loop.descriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&watch, 1, 5000), 1);
  // The answer is in; the app's thread is busy until well past the deadline.
  std::this_thread::sleep_until(sent + 3 * settings.responseDeadline);
  ASSERT_TRUE(app.runUntil([&] { return endings.size() == 2; }));
  EXPECT_EQ(endings.back(), std::error_code());
}

// Destroyed while it connects, with a request on the wire and its timer and
// socket in the loop's set: the handlers end cancelled, later, and nothing
// runs that touches the object.

// The lookups wait away from the app's thread; what they lead to comes on it:
// an answer, the error of a name that gives no address, and for an object
// destroyed meanwhile, the cancelled request and then nothing.
TEST(ExternalLoopNames, NamedDevicesAreLookedUpAndReportOnTheAppThread) {
  const std::thread::id appThread = std::this_thread::get_id();
  DeviceThread device;
  PollLoop app;
  auto commandFor = [&](const std::string& host) {
    DeviceSettings named;
    named.deviceHost = host;
    named.commandPort = device.port();
    return std::make_unique<TVQSocketCommand>(named, app.loop);
  };
  std::vector<std::error_code> endings(3, TVQErrc::noAnswer);
  std::vector<std::thread::id> threads;
  auto record = [&](std::size_t which) {
    return [&, which](std::error_code error, const std::string&) {
      endings[which] = error;
      threads.push_back(std::this_thread::get_id());
    };
  };
  auto dropped = commandFor("localhost");
  dropped->getDeviceMessage(record(0));
  dropped.reset();
  auto named = commandFor("localhost");
  named->getDeviceMessage(record(1));
  auto unknown = commandFor(kUnresolvableHost);
  unknown->getDeviceMessage(record(2));

  ASSERT_TRUE(app.runUntil([&] { return threads.size() == 3; }));
  EXPECT_EQ(endings, (std::vector<std::error_code>{TVQErrc::cancelled, std::error_code{},
                                                   TVQErrc::hostNotFound}));
  for (auto id : threads) EXPECT_EQ(id, appThread);
}

// Destroyed while it connects, with a request on the wire, its timer and its
// socket in the loop's reactor: the handlers end cancelled, later, and
// nothing runs that touches the object.
TEST_F(ExternalLoop, DestroyedWithRequestsInFlightTheirHandlersEndCancelled) {
  std::vector<std::error_code> endings;
  {
    TVQSocketCommand command(settings, app.loop);
    for (int i = 0; i < 3; ++i) {
      command.getDeviceMessage(
          [&](std::error_code error, const std::string&) { endings.push_back(error); });
    }
  }
  EXPECT_TRUE(endings.empty());
  ASSERT_TRUE(app.runUntil([&] { return endings.size() == 3; }));
  for (auto error : endings) EXPECT_EQ(error, TVQErrc::cancelled);
  // The ends of the socket's and timer's waits still arrive; they must find nothing.
  app.runFor(200ms);
}

}  // namespace
}  // namespace tvq::test
