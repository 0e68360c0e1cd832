#include "platform/ftp/ftp_client.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <fstream>
#include <list>

#include "platform/event_loop/main_loop.h"
#include "support/ftp_server.h"
#include "tvq/TVQMainLoop.h"

namespace {

using namespace std::chrono_literals;
using tvq::platform::FtpClient;
using tvq::platform::FtpLogin;
using tvq::platform::FtpRequestId;

// Accepts connections and never says a word.
class SilentServer {
 public:
  SilentServer()
      : acceptor_(tvq::platform::mainContext(), {asio::ip::make_address("127.0.0.1"), 0}) {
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

FtpLogin loginTo(std::uint16_t port) { return {"127.0.0.1", port, "tester", "test-password"}; }

bool waitFor(const std::function<bool()>& done) { return tvq::mainloop::runUntil(done, 30s); }

TEST(FtpClient, AConnectionThatNeverOpensFailsAtTheOpenLimit) {
  SilentServer silent;
  FtpClient client(tvq::platform::mainContext().get_executor(), loginTo(silent.port()), {200ms});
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
  FtpClient client(tvq::platform::mainContext().get_executor(), loginTo(silent.port()), {200ms});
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
  FtpClient client(tvq::platform::mainContext().get_executor(), loginTo(server.port()));
  Receiver receiver;
  client.setReceiver(&receiver);
  client.queueUpload(local.string(), "./sd_card/local.bin");
  client.start();
  ASSERT_TRUE(waitFor([&] { return receiver.events.size() == 3; }));
  EXPECT_EQ(receiver.events[1], "failed 1: Server aborted transfer.");
}

TEST(FtpClient, ADestroyedClientReportsNothingMore) {
  tvq::test::FtpServer server;
  auto doomed = std::make_unique<FtpClient>(tvq::platform::mainContext().get_executor(),
                                            loginTo(server.port()));
  Receiver doomedReceiver;
  doomedReceiver.onScheduled = [&] { doomed.reset(); };
  doomed->setReceiver(&doomedReceiver);
  doomed->queueListing("./sd_card");
  doomed->queueListing("./sd_card");
  doomed->start();

  FtpClient witness(tvq::platform::mainContext().get_executor(), loginTo(server.port()));
  Receiver witnessReceiver;
  witness.setReceiver(&witnessReceiver);
  witness.queueListing("./sd_card");
  witness.start();
  ASSERT_TRUE(waitFor([&] { return witnessReceiver.events.size() == 3; }));
  EXPECT_EQ(doomedReceiver.events, (std::vector<std::string>{"scheduled 1"}));
}

}  // namespace
