// An FTP server that dies or stalls in the middle of a request: the request
// fails, the main loop is not held up, the next request of the same client
// succeeds and no descriptor is left open.

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/event_loop/main_loop.h"
#include "platform/ftp/ftp_client.h"
#include "robustness/open_descriptors.h"
#include "support/ftp_server.h"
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
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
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
    FtpClient client(platform::mainContext().get_executor(),
                     {"127.0.0.1", server.port(), fault.server.user, fault.server.password}, {2s});
    client.setReceiver(&outcomes);
    // The loop's own descriptors come with its first timer; they are not the client's.
    const asio::steady_timer loopsFirstTimer(platform::mainContext());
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
  FtpClient client(platform::mainContext().get_executor(),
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

INSTANTIATE_TEST_SUITE_P(Robustness, FtpFaults, ::testing::ValuesIn(ftpFaults()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tvq::test
