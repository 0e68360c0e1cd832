#include "platform/ftp/ftp_client.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <list>
#include <utility>

#include "support/ftp_server.h"
#include "support/main_loop_io.h"
#include "support/thread_ids.h"
#include "tvq/TVQMainLoop.h"

namespace {

using namespace std::chrono_literals;
using tvq::platform::FtpClient;
using tvq::platform::FtpLogin;
using tvq::platform::FtpRequestId;

// Accepts connections and never says a word.
class SilentServer {
 public:
  SilentServer() : acceptor_(tvq::test::mainLoopIo(), {asio::ip::make_address("127.0.0.1"), 0}) {
    acceptNext();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void acceptNext() {
    acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
      if (error) return;
      held_.push_back(std::move(socket));
      acceptNext();
    });
  }
  asio::ip::tcp::acceptor acceptor_;
  std::list<asio::ip::tcp::socket> held_;
};

struct Receiver : tvq::platform::FtpClientReceiver {
  std::vector<std::string> events;
  std::function<void()> onScheduled;

  void ftpRequestScheduled(FtpClient&, FtpRequestId id) override {
    events.push_back("scheduled " + std::to_string(id));
    if (onScheduled) onScheduled();
  }
  void ftpListingCompleted(FtpClient&, FtpRequestId id,
                           const std::vector<tvq::platform::FtpListingEntry>&) override {
    events.push_back("listed " + std::to_string(id));
  }
  void ftpUploadCompleted(FtpClient&, FtpRequestId id) override {
    events.push_back("uploaded " + std::to_string(id));
  }
  void ftpRequestFailed(FtpClient&, FtpRequestId id, const tvq::TVQFailureReport& error) override {
    events.push_back("failed " + std::to_string(id) + ": " + error.message());
  }
  void ftpQueueEmpty(FtpClient&) override { events.push_back("empty"); }
};

// Also records progress, and acts at the first report of it.
struct ProgressReceiver : Receiver {
  std::function<void()> onFirstProgress;

  void ftpProgress(FtpClient&, FtpRequestId id, float) override {
    events.push_back("progress " + std::to_string(id));
    if (const auto hook = std::exchange(onFirstProgress, {})) hook();
  }
};

FtpLogin loginTo(std::uint16_t port) { return {"127.0.0.1", port, "tester", "test-password"}; }

bool waitFor(const std::function<bool()>& done) { return tvq::mainloop::runUntil(done, 30s); }

TEST(FtpClient, AConnectionThatNeverOpensFailsAtTheOpenLimit) {
  SilentServer silent;
  FtpClient client(tvq::test::mainLoopExecutor(), loginTo(silent.port()), {200ms});
  Receiver receiver;
  client.setReceiver(&receiver);
  client.queueListing("./sd_card");
  client.queueDirectoryCreation("./sd_card/album");
  client.start();
  ASSERT_TRUE(waitFor([&] { return receiver.events.size() == 5; }));
  const std::string timedOut = ": Stream timed out with no response from server.";
  EXPECT_EQ(receiver.events,
            (std::vector<std::string>{"scheduled 1", "failed 1" + timedOut, "scheduled 2",
                                      "failed 2" + timedOut, "empty"}));
}

TEST(FtpClient, AStoppedRequestNeverReportsItsOpenLimit) {
  SilentServer silent;
  FtpClient client(tvq::test::mainLoopExecutor(), loginTo(silent.port()), {200ms});
  Receiver receiver;
  client.setReceiver(&receiver);
  client.queueListing("./sd_card");
  client.queueListing("./sd_card");
  client.start();
  ASSERT_TRUE(waitFor([&] { return !receiver.events.empty(); }));
  client.stopAndCancelAll();
  EXPECT_FALSE(client.isRunning());
  // This request's limit runs out after the abandoned one's would have.
  client.queueListing("./sd_card");
  client.start();
  ASSERT_TRUE(waitFor([&] { return receiver.events.size() == 4; }));
  EXPECT_EQ(receiver.events,
            (std::vector<std::string>{"scheduled 1", "scheduled 3",
                                      "failed 3: Stream timed out with no response from server.",
                                      "empty"}));
}

TEST(FtpClient, AnUploadWhoseConnectionEndsEarlyFailsWith426) {
  tvq::test::FtpServer::Options options;
  options.dropUploadsAfter = 65536;
  tvq::test::FtpServer server(options);
  const auto local = server.root() / "local.bin";
  std::ofstream(local, std::ios::binary) << std::string(4 << 20, 'd');
  FtpClient client(tvq::test::mainLoopExecutor(), loginTo(server.port()));
  Receiver receiver;
  client.setReceiver(&receiver);
  client.queueUpload(local.string(), "./sd_card/local.bin");
  client.start();
  ASSERT_TRUE(waitFor([&] { return receiver.events.size() == 3; }));
  EXPECT_EQ(receiver.events[1], "failed 1: Server aborted transfer.");
}

TEST(FtpClient, ADestroyedClientReportsNothingMore) {
  tvq::test::FtpServer server;
  auto doomed = std::make_unique<FtpClient>(tvq::test::mainLoopExecutor(), loginTo(server.port()));
  Receiver doomedReceiver;
  doomedReceiver.onScheduled = [&] { doomed.reset(); };
  doomed->setReceiver(&doomedReceiver);
  doomed->queueListing("./sd_card");
  doomed->queueListing("./sd_card");
  doomed->start();

  FtpClient witness(tvq::test::mainLoopExecutor(), loginTo(server.port()));
  Receiver witnessReceiver;
  witness.setReceiver(&witnessReceiver);
  witness.queueListing("./sd_card");
  witness.start();
  ASSERT_TRUE(waitFor([&] { return witnessReceiver.events.size() == 3; }));
  EXPECT_EQ(doomedReceiver.events, (std::vector<std::string>{"scheduled 1"}));
}

// A request ended while the engine's thread still uploads its file, by
// destroying its client or by stopping it: what that thread still reports of
// the transfer (blocks taken, its end) finds no request and is dropped, and the
// request that follows hears none of it.
TEST(FtpClient, WhatAnEndedRequestsTransferStillReportsIsDropped) {
  tvq::test::FtpServer server;
  // Beside the served folder, so that listings never show it.
  const auto local = server.root().string() + "-large.bin";
  std::ofstream(local, std::ios::binary) << std::string(8 << 20, 'u');
  // Listed after the upload, without a byte of progress of its own.
  std::filesystem::create_directory(server.mediaFolder() / "empty");
  const auto before = tvq::test::settledThreadIds();
  tvq::platform::FtpClientOptions options;
  options.idleThreadLimit = 50ms;
  // (whether the client is destroyed, events expected)
  const std::vector<std::pair<bool, std::vector<std::string>>> cases = {
      {true, {"scheduled 1", "progress 1"}},
      {false, {"scheduled 1", "progress 1", "scheduled 2", "listed 2", "empty"}}};
  for (const auto& [destroy, expected] : cases) {
    auto client =
        std::make_unique<FtpClient>(tvq::test::mainLoopExecutor(), loginTo(server.port()), options);
    ProgressReceiver receiver;
    receiver.onFirstProgress = [&, destroy = destroy] {
      if (destroy) return client.reset();
      client->stopAndCancelAll();
      client->queueListing("./sd_card/empty");
      client->start();
    };
    client->setReceiver(&receiver);
    client->queueUpload(local, "./sd_card/large.bin");
    client->start();
    ASSERT_TRUE(waitFor([&] { return receiver.events.size() == expected.size(); }))
        << ::testing::PrintToString(receiver.events);
    // Once the abandoned transfer's thread has ended, all it posted waits on the loop.
    ASSERT_TRUE(tvq::test::waitForThreadsToBe(before, 30s));
    tvq::mainloop::poll();
    EXPECT_EQ(receiver.events, expected) << (destroy ? "destroyed" : "stopped");
  }
  std::filesystem::remove(local);
}

// A client holds a thread only while it has work: none when created, one from
// its first request until it has been idle for its limit, and another for the
// next request after that.
TEST(FtpClient, HoldsAThreadOnlyWhileItHasWork) {
  tvq::test::FtpServer server;
  const auto before = tvq::test::settledThreadIds();
  tvq::platform::FtpClientOptions options;
  options.idleThreadLimit = 50ms;
  std::vector<std::unique_ptr<FtpClient>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<FtpClient>(tvq::test::mainLoopExecutor(),
                                                  loginTo(server.port()), options));
  }
  EXPECT_EQ(tvq::test::threadIds(), before);

  Receiver receiver;
  FtpClient& client = *clients.front();
  client.setReceiver(&receiver);
  for (std::size_t round = 1; round <= 2; ++round) {
    client.queueListing("./sd_card");
    client.start();
    ASSERT_TRUE(waitFor([&] { return receiver.events.size() == 3 * round; }));
    EXPECT_EQ(receiver.events[3 * round - 2], "listed " + std::to_string(round));
    EXPECT_TRUE(tvq::test::waitForThreadsToBe(before, 30s)) << "round " << round;
  }
}

// An abandoned transfer's thread is never waited for, yet it ends by itself.
TEST(FtpClient, TheThreadOfAnAbandonedTransferEnds) {
  SilentServer silent;
  const auto before = tvq::test::settledThreadIds();
  FtpClient client(tvq::test::mainLoopExecutor(), loginTo(silent.port()));
  Receiver receiver;
  client.setReceiver(&receiver);
  client.queueListing("./sd_card");
  client.start();
  ASSERT_TRUE(waitFor([&] { return !receiver.events.empty(); }));
  client.stopAndCancelAll();
  EXPECT_TRUE(tvq::test::waitForThreadsToBe(before, 30s));
  EXPECT_EQ(receiver.events, (std::vector<std::string>{"scheduled 1"}));
}

}  // namespace
