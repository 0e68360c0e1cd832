// An FTP server that dies or stalls in the middle of a request: the request
// fails, the main loop is not held up, the next request of the same client
// succeeds and no descriptor is left open.

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_session.h"
#include "robustness/open_descriptors.h"
#include "support/ftp_server.h"
#include "support/main_loop_io.h"
#include "tvq/TVQMainLoop.h"

namespace tvq::test {
namespace {

using namespace std::chrono_literals;
using platform::FtpClient;
using platform::FtpRequestId;

struct Outcomes : platform::FtpClientReceiver {
  std::vector<std::string> results;

  void ftpListingCompleted(FtpClient&, FtpRequestId,
                           const std::vector<tvq::platform::FtpListingEntry>&) override {
    results.emplace_back("listed");
  }
  void ftpUploadCompleted(FtpClient&, FtpRequestId) override { results.emplace_back("uploaded"); }
  void ftpRequestFailed(FtpClient&, FtpRequestId, const TVQFailureReport& error) override {
    results.push_back("failed: " + error.message());
  }
};

struct FtpFault {
  const char* name;
  FtpServer::Options server;
  // Queues the request the server breaks down in; `folder` is a local scratch folder.
  std::function<void(FtpClient&, const FtpServer&)> queueFaultyRequest;
};

constexpr std::uint64_t kLargeFile = 8 << 20;

void writeFile(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(size), 'x');
}

std::vector<FtpFault> ftpFaults() {
  FtpServer::Options dropsUploads;
  dropsUploads.dropUploadsAfter = 64 * 1024;
  FtpServer::Options dropsListings;
  dropsListings.dropListingsAfter = 16 * 1024;
  FtpServer::Options stalls;
  stalls.stallSessions = 1;

  return {
      {"DiesInsideAnUpload", dropsUploads,
       [](FtpClient& client, const FtpServer& server) {
         const auto local = server.root().string() + "-large.bin";
         writeFile(local, kLargeFile);
         client.queueUpload(local, "./sd_card/large.bin");
       }},
      {"DiesInsideAListing", dropsListings,
       [](FtpClient& client, const FtpServer& server) {
         for (int i = 0; i < 3000; ++i) {
           writeFile(server.mediaFolder() / ("picture-" + std::to_string(i) + ".jpg"), 0);
         }
         client.queueListing("./sd_card");
       }},
      {"StallsAfterItsGreeting", stalls,
       [](FtpClient& client, const FtpServer&) { client.queueListing("./sd_card"); }},
  };
}

void PrintTo(const FtpFault& fault, std::ostream* out) { *out << fault.name; }

class FtpFaults : public ::testing::TestWithParam<FtpFault> {};

TEST_P(FtpFaults, TheRequestFailsAndTheNextOneSucceeds) {
  const FtpFault& fault = GetParam();
  FtpServer server(fault.server);
  Outcomes outcomes;
  {
    FtpClient client(tvq::test::mainLoopExecutor(),
                     {"127.0.0.1", server.port(), fault.server.user, fault.server.password}, {2s});
    client.setReceiver(&outcomes);
    // The loop's own descriptors come with its first timer; they are not the client's.
    const asio::steady_timer loopsFirstTimer(tvq::test::mainLoopIo());
    const auto descriptors = openDescriptorCount();

    fault.queueFaultyRequest(client, server);
    // Small enough for every fault: one line of listing, nothing to upload.
    client.queueListing(".");
    client.start();
    // A client stuck waiting, inside curl, for a silent server would miss this.
    ASSERT_TRUE(mainloop::runUntil([&] { return outcomes.results.size() == 2; }, 10s));

    ASSERT_EQ(outcomes.results.front().rfind("failed: ", 0), 0u) << outcomes.results.front();
    EXPECT_EQ(outcomes.results.back(), "listed");
    // An abandoned transfer's thread lets go of its descriptors on its own, soon after.
    EXPECT_TRUE(mainloop::runUntil([&] { return openDescriptorCount() == descriptors; }, 10s))
        << openDescriptorCount() << " descriptors open, " << descriptors << " before";
  }
  std::filesystem::remove(server.root().string() + "-large.bin");
}

// curl waits for the reply to QUIT inside the loop's own call; a server that
// never sends it must not hold the loop, and every request behind it, for long.
TEST(FtpServerThatNeverAnswersQuit, HoldsUpNeitherTheLoopNorTheQueue) {
  FtpServer::Options options;
  options.ignoreQuit = true;
  FtpServer server(options);
  Outcomes outcomes;
  FtpClient client(tvq::test::mainLoopExecutor(),
                   {"127.0.0.1", server.port(), options.user, options.password});
  client.setReceiver(&outcomes);
  client.queueListing("./sd_card");
  client.queueListing(".");
  client.start();
  // Well below the 30 s or more that curl would wait by default for each.
  ASSERT_TRUE(mainloop::runUntil([&] { return outcomes.results.size() == 2; }, 10s))
      << ::testing::PrintToString(outcomes.results);
  EXPECT_EQ(outcomes.results, (std::vector<std::string>{"listed", "listed"}));
}

// A server that hangs in the middle of an upload takes no byte and says nothing:
// the upload ends as a time-out, soon after the time allowed, through every
// door. (curl's own limit averages over several seconds and came 6 to 8 s late,
// as a failure to write.)
TEST(FtpServerStoppedMidUpload, IsATimeOutSoonAfterTheLimit) {
  constexpr auto kLimit = 1s;
  // The limit is watched on every turn of the transfer's thread (0.1 s); the
  // rest is room for a loaded machine.
  constexpr auto kLatest = kLimit + 1s;
  platform::FtpClientOptions options;
  options.stalledDataLimit = kLimit;
  const std::vector<std::string> doors = {"file manager's client", "file session"};
  for (const auto& door : doors) {
    SCOPED_TRACE(door);
    FtpServer server;
    const auto local = server.root().string() + "-huge.bin";
    writeFile(local, 64 << 20);
    const platform::FtpLogin login{"127.0.0.1", server.port(), "tester", "test-password"};
    std::optional<std::chrono::steady_clock::time_point> frozenAt;
    const auto freezeOnce = [&] {
      if (frozenAt) return;
      server.freeze();
      frozenAt = std::chrono::steady_clock::now();
    };
    std::optional<TVQFailureReport> failure;
    std::chrono::steady_clock::time_point endedAt;
    const auto ended = [&](std::optional<TVQFailureReport> report) {
      failure = std::move(report);
      endedAt = std::chrono::steady_clock::now();
    };
    struct Door : platform::FtpClientReceiver {
      std::function<void()> onProgress;
      std::function<void(std::optional<TVQFailureReport>)> onEnd;
      void ftpProgress(FtpClient&, FtpRequestId, float) override { onProgress(); }
      void ftpUploadCompleted(FtpClient&, FtpRequestId) override { onEnd(std::nullopt); }
      void ftpRequestFailed(FtpClient&, FtpRequestId, const TVQFailureReport& error) override {
        onEnd(error);
      }
    } receiver;
    receiver.onProgress = freezeOnce;
    receiver.onEnd = ended;
    bool done = false;
    std::optional<FtpClient> client;
    std::optional<platform::FtpSession> session;
    if (door == doors.front()) {
      client.emplace(tvq::test::mainLoopExecutor(), login, options);
      client->setReceiver(&receiver);
      client->queueUpload(local, "./sd_card/huge.bin");
      client->start();
    } else {
      session.emplace(tvq::test::mainLoopExecutor(), login, options);
      session->upload(
          local, "./sd_card/huge.bin", [&](std::uint64_t, std::uint64_t) { freezeOnce(); },
          [&](std::optional<TVQFailureReport> report) {
            ended(std::move(report));
            done = true;
          });
    }
    ASSERT_TRUE(mainloop::runUntil([&] { return failure.has_value() || done; }, 30s));
    server.resume();
    ASSERT_TRUE(frozenAt);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failureCode, 909);
    EXPECT_EQ(failure->message(), "Stream timed out with no response from server.");
    EXPECT_EQ(failure->cause, "no answer in time from 127.0.0.1:" + std::to_string(server.port()));
    EXPECT_LT(endedAt - *frozenAt, kLatest)
        << std::chrono::duration<double>(endedAt - *frozenAt).count() << " s";
    std::filesystem::remove(local);
  }
}

INSTANTIATE_TEST_SUITE_P(Robustness, FtpFaults, ::testing::ValuesIn(ftpFaults()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tvq::test
