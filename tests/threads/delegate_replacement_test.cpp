/*
 * Stress tests that swap a delegate from two other threads while the main loop delivers callbacks,
 * once for the command socket against a fake device and once for the file manager against a real
 * FTP server. The pools rotate three delegates and a null, and each delegate also clears the
 * delegate from inside its own callback. Tally counts every callback, those not on the main loop's
 * thread and those with an unexpected result. Once the replacer threads are joined, a fixed
 * delegate and one last request show that replies still arrive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "support/fake_device.h"
#include "support/ftp_server.h"
#include "support/main_loop_io.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQFileManager.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;

// What the delegates saw; callbacks must all come on the main loop's thread.
struct Tally {
  // Captured as the fixture is built on the test's thread, the thread that runs the main loop
  // through mainloop::runUntil.
  const std::thread::id mainThread = std::this_thread::get_id();
  // Atomic so that a callback arriving on another thread is still counted without a data race.
  std::atomic<int> callbacks{0};
  std::atomic<int> offMainThread{0};
  std::atomic<int> wrongResults{0};

  void count(bool resultAsExpected) {
    ++callbacks;
    if (std::this_thread::get_id() != mainThread) ++offMainThread;
    if (!resultAsExpected) ++wrongResults;
  }
};

// Threads that keep replacing and reading a delegate until they are destroyed.
class Replacers {
 public:
  explicit Replacers(std::function<void(std::size_t round)> replaceOnce) {
    for (std::size_t thread = 0; thread < 2; ++thread) {
      threads_.emplace_back([replaceOnce, thread](std::stop_token stop) {
        // Thread 0 takes even rounds and thread 1 odd ones, so together they walk the whole pool;
        // each jthread's destructor requests stop and joins, which ends the loop when the object
        // leaves scope.
        for (std::size_t round = thread; !stop.stop_requested(); round += 2) {
          replaceOnce(round);
          std::this_thread::yield();
        }
      });
    }
  }

 private:
  std::vector<std::jthread> threads_;
};

class DelegateReplacement : public ::testing::Test {
 protected:
  DelegateReplacement() {
    // An empty sink discards the library's log lines during the test; the destructor sets an empty
    // function back.
    setLogSink([](std::string_view) {});
  }
  ~DelegateReplacement() override { setLogSink({}); }

  Tally tally;
};

TEST_F(DelegateReplacement, CommandCallbacksGoOnWhileOtherThreadsReplaceTheDelegate) {
  constexpr std::size_t kCommands = 200;
  test::FakeDevice device(tvq::test::mainLoopIo());
  // Every frame is answered with its own type plus one and a payload of the single byte 1, which
  // is the result each delegate expects.
  device.answerEveryRequest([](const test::ReceivedFrame& frame) {
    return test::response(static_cast<std::uint8_t>(frame.type + 1), std::string_view("\x01", 1));
  });
  // The port is set before the command object is made, so that object talks to the fake device.
  DeviceSettings settings = deviceSettings();
  settings.commandPort = device.port();
  setDeviceSettings(settings);
  TVQSocketCommand command;

  std::vector<std::shared_ptr<TVQCommandDelegate>> pool;
  for (int i = 0; i < 3; ++i) {
    auto delegate = std::make_shared<TVQCommandDelegate>();
    auto seen = std::make_shared<int>(0);
    // Replacing the delegate from inside its own callback must leave it alive
    // until the callback returns.
    delegate->didBingUsersResult = [this, &command, seen](int result) {
      command.setDelegate(nullptr);
      ++*seen;
      tally.count(result == 1);
    };
    pool.push_back(delegate);
  }
  // The null entry leaves some rounds with no delegate, so some answers reach nobody; that is why
  // the check below allows at most kCommands + 1 callbacks rather than exactly that many.
  pool.push_back(nullptr);

  {
    Replacers replacers([&](std::size_t round) {
      command.setDelegate(pool[round % pool.size()]);
      (void)command.delegate();
    });
    for (std::size_t i = 0; i < kCommands; ++i) command.bingUser("user", "name", "domain");
    // The replacers are joined at the closing brace, only after the device has received every
    // frame.
    ASSERT_TRUE(mainloop::runUntil([&] { return device.frames().size() >= kCommands; }, kDeadline));
  }

  // The replacers are gone: a command of another kind, answered after every
  // earlier one, shows that the channel is still in step.
  std::atomic<bool> last{false};
  auto fixed = std::make_shared<TVQCommandDelegate>();
  fixed->didBingUsersResult = [&](int result) { tally.count(result == 1); };
  fixed->didFormatResult = [&](int result) {
    tally.count(result == 1);
    last = true;
  };
  command.setDelegate(fixed);
  command.formatSDCard();
  ASSERT_TRUE(mainloop::runUntil([&] { return last.load(); }, kDeadline));

  // Answers that arrived while the delegate was null or cleared are dropped, so fewer callbacks
  // are allowed, but never more than one per command.
  EXPECT_LE(tally.callbacks.load(), static_cast<int>(kCommands) + 1);
  EXPECT_EQ(tally.offMainThread.load(), 0);
  EXPECT_EQ(tally.wrongResults.load(), 0);
  // All 200 bing frames and the format frame reached the device, and none was sent twice.
  EXPECT_EQ(device.frames().size(), kCommands + 1);
}

TEST_F(DelegateReplacement, FileManagerCallbacksGoOnWhileOtherThreadsReplaceTheDelegate) {
  constexpr int kListings = 10;
  test::FtpServer server;
  server.becomeTheDevice();
  TVQFileManager manager;

  std::vector<std::shared_ptr<TVQFileDelegate>> pool;
  for (int i = 0; i < 3; ++i) {
    auto delegate = std::make_shared<TVQFileDelegate>();
    // The served folder starts empty, so every listing is expected to return no names.
    delegate->didCompleteListRequest = [this, &manager](const std::vector<std::string>& names) {
      manager.setDelegate(nullptr);
      tally.count(names.empty());
    };
    delegate->didCompleteProgress = [this](float) { tally.count(true); };
    delegate->didFailRequestError = [this](const TVQFailureReport&) { tally.count(false); };
    pool.push_back(delegate);
  }
  pool.push_back(nullptr);

  std::atomic<bool> last{false};
  auto fixed = std::make_shared<TVQFileDelegate>();
  fixed->didCompleteListRequest = [&](const std::vector<std::string>& names) {
    tally.count(names.empty());
    last = true;
  };
  fixed->didFailRequestError = [this](const TVQFailureReport&) { tally.count(false); };
  {
    Replacers replacers([&](std::size_t round) {
      manager.setDelegate(pool[round % pool.size()]);
      (void)manager.delegate();
    });
    for (int i = 0; i < kListings; ++i) manager.getDeviceFileList();
    // A creation queued behind the listings marks when they have all run.
    manager.creatDirectoryPath("./sd_card/marker");
    ASSERT_TRUE(mainloop::runUntil(
        [&] { return std::filesystem::exists(server.mediaFolder() / "marker"); }, kDeadline));
  }
  manager.setDelegate(fixed);
  // The marker is removed so that the last listing is empty again, which the fixed delegate
  // checks.
  std::filesystem::remove(server.mediaFolder() / "marker");
  manager.getDeviceFileList();
  ASSERT_TRUE(mainloop::runUntil([&] { return last.load(); }, kDeadline));

  EXPECT_EQ(tally.offMainThread.load(), 0);
  EXPECT_EQ(tally.wrongResults.load(), 0);
}

}  // namespace
}  // namespace tvq
