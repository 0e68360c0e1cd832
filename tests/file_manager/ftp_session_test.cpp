#include "platform/ftp/ftp_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/ftp_server.h"
#include "support/main_loop_io.h"
#include "support/thread_ids.h"
#include "tvq/TVQMainLoop.h"

namespace {

using namespace std::chrono_literals;

// An upload dropped at its confirmation limit while curl still waits, blocking,
// for the server's 226: the session goes on with a new engine, and the end that
// the abandoned transfer reports later is not taken for the next job's.
TEST(FtpSession, ATransferDroppedInFlightReportsNothingMore) {
  tvq::test::FtpServer::Options options;
  options.late226 = 2;
  tvq::test::FtpServer server(options);
  const auto local = server.root().string() + "-clip.mp4";
  std::ofstream(local, std::ios::binary) << "a short clip";
  const auto before = tvq::test::settledThreadIds();
  tvq::platform::FtpClientOptions limits;
  limits.uploadConfirmLimit = 200ms;
  limits.idleThreadLimit = 50ms;
  std::vector<std::string> outcomes;
  {
    tvq::platform::FtpSession session(tvq::test::mainLoopExecutor(),
                                      {"127.0.0.1", server.port(), "tester", "test-password"},
                                      limits);
    session.upload(local, "./sd_card/clip.mp4", {}, [&](auto failure) {
      outcomes.push_back(failure ? failure->message() : "uploaded");
    });
    session.list("./sd_card", [&](auto failure, auto entries) {
      outcomes.push_back(failure ? failure->message() : "listed " + std::to_string(entries.size()));
    });
    ASSERT_TRUE(tvq::mainloop::runUntil([&] { return outcomes.size() == 2; }, 30s));
    // Closes the connection that the listing left open, so that its thread ends too.
    session.cancelAll();
    // Once the abandoned transfer's thread has ended, all it posted waits on the loop.
    ASSERT_TRUE(tvq::test::waitForThreadsToBe(before, 30s));
    tvq::mainloop::poll();
  }
  // The listing shows only the temporary copy: the clip was never renamed into place.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"Server aborted transfer.", "listed 1"}));
  std::filesystem::remove(local);
}

}  // namespace
