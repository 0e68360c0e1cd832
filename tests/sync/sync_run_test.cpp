#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "support/ftp_server.h"
#include "tvq/TVQFileSession.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSync.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kDeadline = 30s;

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string bigContent(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 % 251);
  return content;
}

std::optional<fs::path> temporaryIn(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (tvq::TVQFileSession::isTemporaryName(entry.path().filename().string())) {
      return entry.path();
    }
  }
  return std::nullopt;
}

// Bytes of a cancelled upload still on their way reach the server's file until
// it lets go of the session, which closes the data connection too.
bool waitForEverySessionToEnd(const tvq::test::FtpServer& server) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    std::size_t logins = 0;
    std::size_t ends = 0;
    for (const auto& line : server.commandLog()) {
      if (line.find(" USER ") != std::string::npos) ++logins;
      if (line.find(" DISCONNECT") != std::string::npos) ++ends;
    }
    if (ends >= logins) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    tvq::mainloop::runFor(20ms);
  }
}

class SyncRunTest : public ::testing::Test {
 protected:
  SyncRunTest() : local(fs::temp_directory_path() / ("tvq-sync-run-" + std::to_string(getpid()))) {
    fs::remove_all(local);
  }
  ~SyncRunTest() override { fs::remove_all(local); }

  std::unique_ptr<tvq::TVQSync> makeSync(const tvq::test::FtpServer& server,
                                         std::size_t transfers = 2) {
    tvq::TVQSyncSettings settings;
    settings.localFolder = local.string();
    settings.remoteFolder = "show";
    settings.transfers = transfers;
    return std::make_unique<tvq::TVQSync>(server.deviceSettings(), tvq::EventLoop::mainloop(),
                                          settings);
  }

  // Runs a sync to its end; `cancelAt` cancels it from inside the first
  // progress report at or beyond that share of a file.
  tvq::TVQSyncResult runSync(const tvq::test::FtpServer& server,
                             std::optional<float> cancelAt = std::nullopt) {
    auto sync = makeSync(server, 1);
    std::optional<tvq::TVQSyncResult> ended;
    sync->start(
        [&](const tvq::TVQSyncProgress& progress) {
          if (cancelAt && !progress.ended && progress.fraction >= *cancelAt) sync->cancel();
        },
        [&](std::error_code, tvq::TVQSyncResult result) { ended = std::move(result); });
    EXPECT_TRUE(tvq::mainloop::runUntil([&] { return ended.has_value(); }, kDeadline));
    return ended.value_or(tvq::TVQSyncResult{});
  }

  fs::path local;
};

// The app may let the sync go from inside its progress report or its
// completion handler: nothing more is reported, and nothing runs on freed
// memory (the sanitized builds check that).
TEST_F(SyncRunTest, EndingTheSyncInsideItsOwnCallbacksIsSafe) {
  writeFile(local / "big.mp4", bigContent(2 * 1024 * 1024));
  writeFile(local / "album" / "a.jpg", "a");
  writeFile(local / "b.jpg", "b");
  for (const bool inProgress : {true, false}) {
    SCOPED_TRACE(inProgress ? "in a progress report" : "in the completion handler");
    tvq::test::FtpServer server;
    auto sync = makeSync(server);
    int reportsAfter = 0;
    bool ended = false;
    bool gone = false;
    sync->start(
        [&](const tvq::TVQSyncProgress&) {
          if (gone) ++reportsAfter;
          if (inProgress && !gone) {
            sync.reset();
            gone = true;
          }
        },
        [&](std::error_code error, tvq::TVQSyncResult result) {
          EXPECT_FALSE(inProgress);
          EXPECT_FALSE(error);
          EXPECT_FALSE(result.failure);
          EXPECT_EQ(result.bytesUploaded, 2u * 1024 * 1024 + 2);
          ended = true;
          sync.reset();
          gone = true;
        });
    ASSERT_TRUE(tvq::mainloop::runUntil([&] { return gone; }, kDeadline));
    // Whatever the sessions still had to say arrives, and goes nowhere.
    tvq::mainloop::runFor(200ms);
    EXPECT_EQ(reportsAfter, 0);
    EXPECT_EQ(ended, !inProgress);
  }
}

// Cancelled in the middle of an upload, the sync says the file was cut short
// and what its temporary file holds; the next sync goes on from there and
// counts only what it sent. The server lists the temporary, so both numbers
// come from the session's own word, not from its listings.
TEST_F(SyncRunTest, ACancelledSyncTellsWhatItLeftAndTheNextCountsOnlyTheRest) {
  const std::string content = bigContent(3 * 1024 * 1024);
  writeFile(local / "clip.mp4", content);
  writeFile(local / "small.jpg", "small");
  tvq::test::FtpServer server;

  const auto first = runSync(server, 0.2F);
  ASSERT_FALSE(first.failure);
  EXPECT_TRUE(first.cancelled);
  ASSERT_EQ(first.plan.steps.size(), 2u);
  const auto& clip = first.steps[0];
  ASSERT_EQ(clip.outcome, tvq::TVQSyncOutcome::cutShort);
  ASSERT_TRUE(clip.temporaryBytes);
  EXPECT_GT(*clip.temporaryBytes, 0u);
  EXPECT_EQ(clip.bytesSent, *clip.temporaryBytes);
  EXPECT_EQ(first.steps[1].outcome, tvq::TVQSyncOutcome::notTried);

  ASSERT_TRUE(waitForEverySessionToEnd(server));
  const auto part = temporaryIn(server.mediaFolder() / "show");
  ASSERT_TRUE(part);
  const auto held = fs::file_size(*part);
  const auto second = runSync(server);
  ASSERT_FALSE(second.failure);
  EXPECT_FALSE(second.cancelled);
  EXPECT_EQ(second.steps[0].outcome, tvq::TVQSyncOutcome::done);
  EXPECT_EQ(second.steps[0].bytesSent, content.size() - held);
  EXPECT_EQ(second.bytesUploaded, content.size() - held + 5);
}

}  // namespace
