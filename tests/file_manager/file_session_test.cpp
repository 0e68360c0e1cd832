#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/ftp_server.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQFileSession.h"
#include "tvq/TVQMainLoop.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::size_t countOf(const std::vector<std::string>& log, const std::string& command) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const auto& line) {
    return line.find(" " + command + " ") != std::string::npos || line.ends_with(" " + command);
  }));
}

std::vector<fs::path> temporariesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (tvq::TVQFileSession::isTemporaryName(entry.path().filename().string())) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Runs the loop until the server has closed `count` idle sessions.
bool waitForIdleCloses(const tvq::test::FtpServer& server, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (countOf(server.commandLog(), "IDLE-CLOSE") < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    tvq::mainloop::runFor(20ms);
  }
  return true;
}

// What one request ended with.
struct Ending {
  std::error_code error;
  tvq::TVQFileResult result;
};

class FileSessionTest : public ::testing::Test {
 protected:
  ~FileSessionTest() override {
    for (auto& path : localFiles) fs::remove(path);
  }

  fs::path localFile(const std::string& name, const std::string& content) {
    const auto path = fs::temp_directory_path() / ("tvq-session-test-" + name);
    writeFile(path, content);
    localFiles.push_back(path);
    return path;
  }

  tvq::TVQHandler<tvq::TVQFileResult> record() {
    return [this](std::error_code error, tvq::TVQFileResult result) {
      endings.push_back({error, std::move(result)});
    };
  }

  bool waitForEndings(std::size_t count) {
    return tvq::mainloop::runUntil([&] { return endings.size() >= count; }, 30s);
  }

  std::vector<fs::path> localFiles;
  std::vector<Ending> endings;
};

// A batch runs on one login: no listing, no second session, and every file
// arrives whole under its own name with nothing temporary left behind.
TEST_F(FileSessionTest, ABatchRunsOnOneLogin) {
  tvq::test::FtpServer server;
  writeFile(server.mediaFolder() / "old.jpg", "old content");
  tvq::TVQFileSession session(server.deviceSettings());
  const std::string big(300000, 'b');
  std::vector<float> progress;
  session.createFolderAtName("album", record());
  session.uploadFilePathToName(localFile("a.jpg", "first"), "album/a.jpg", {}, record());
  session.uploadFilePathToName(
      localFile("big.mp4", big), "big.mp4", [&](float value) { progress.push_back(value); },
      record());
  session.uploadFilePathToName(localFile("old.jpg", "new content"), "old.jpg", {}, record());
  session.deleteFileAtName("album/a.jpg", record());
  session.getFileListAtName("", record());
  ASSERT_TRUE(waitForEndings(6));
  for (const auto& ending : endings) EXPECT_FALSE(ending.error) << ending.error.message();

  EXPECT_EQ(contentOf(server.mediaFolder() / "big.mp4"), big);
  EXPECT_EQ(contentOf(server.mediaFolder() / "old.jpg"), "new content");
  EXPECT_FALSE(fs::exists(server.mediaFolder() / "album" / "a.jpg"));
  EXPECT_TRUE(temporariesIn(server.mediaFolder()).empty());
  EXPECT_EQ(endings[2].result.uploadedSize, big.size());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0f);
  const auto& names = endings[5].result.names;
  EXPECT_NE(std::find(names.begin(), names.end(), "big.mp4"), names.end());

  const auto log = server.commandLog();
  EXPECT_EQ(countOf(log, "USER"), 1u);
  EXPECT_EQ(countOf(log, "LIST"), 1u);
  EXPECT_EQ(countOf(log, "RNTO"), 3u);
}

// Cut short, an upload leaves the old file in place and its part under a
// temporary name; the next upload of the same file sends only the rest, or, on
// a server that refuses to append, the whole file again.
TEST_F(FileSessionTest, AnInterruptedUploadKeepsTheOldFileAndResumes) {
  std::string content(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const auto local = localFile("resumed.mp4", content);

  tvq::test::FtpServer::Options dropping;
  dropping.dropUploadsAfter = 1024 * 1024;
  tvq::test::FtpServer first(dropping);
  writeFile(first.mediaFolder() / "clip.mp4", "the old clip");
  {
    tvq::TVQFileSession session(first.deviceSettings());
    session.uploadFilePathToName(local.string(), "clip.mp4", {}, record());
    ASSERT_TRUE(waitForEndings(1));
  }
  ASSERT_TRUE(endings[0].error);
  EXPECT_EQ(endings[0].result.resumedFrom, 0u);
  EXPECT_EQ(contentOf(first.mediaFolder() / "clip.mp4"), "the old clip");
  const auto parts = temporariesIn(first.mediaFolder());
  ASSERT_EQ(parts.size(), 1u);
  // Named beforehand, so that an app can remove what it gave up on.
  EXPECT_EQ(parts[0].filename().string(),
            tvq::TVQFileSession::temporaryNameFor(local.string(), "clip.mp4"));
  EXPECT_EQ(tvq::TVQFileSession::temporaryNameFor(local.string(), "album/clip.mp4"),
            "album/" + parts[0].filename().string());
  EXPECT_EQ(tvq::TVQFileSession::temporaryNameFor("/no/such/file", "clip.mp4"), "");
  const auto partSize = fs::file_size(parts[0]);
  EXPECT_GT(partSize, 0u);
  EXPECT_LT(partSize, content.size());

  // The same card on servers that let the upload finish.
  tvq::test::FtpServer::Options refusingToAppend;
  refusingToAppend.replyCodes = {{"APPE", 451}};
  // (server's options, STOR commands expected after the one APPE)
  const std::vector<std::pair<tvq::test::FtpServer::Options, std::size_t>> cases = {
      {{}, 0u}, {refusingToAppend, 1u}};
  for (const auto& [options, stores] : cases) {
    tvq::test::FtpServer second(options);
    fs::copy(parts[0], second.mediaFolder() / parts[0].filename());
    tvq::TVQFileSession session(second.deviceSettings());
    session.uploadFilePathToName(local.string(), "clip.mp4", {}, record());
    ASSERT_TRUE(waitForEndings(endings.size() + 1));
    ASSERT_FALSE(endings.back().error) << endings.back().error.message();
    EXPECT_EQ(contentOf(second.mediaFolder() / "clip.mp4"), content);
    EXPECT_TRUE(temporariesIn(second.mediaFolder()).empty());
    const auto log = second.commandLog();
    EXPECT_EQ(countOf(log, "APPE"), 1u);
    EXPECT_EQ(countOf(log, "STOR"), stores);
    // Where it started: after the part, or over again where APPE was refused.
    EXPECT_EQ(endings.back().result.resumedFrom, stores == 0 ? partSize : 0u);
  }
}

// A refusal carries the server's own words beside the fixed message, and the
// session goes on with the next request.
TEST_F(FileSessionTest, AFailureTellsTheServersReplyAndTheSessionGoesOn) {
  tvq::test::FtpServer::Options refusing;
  refusing.replyCodes = {{"MKD", 553}};
  tvq::test::FtpServer server(refusing);
  tvq::TVQFileSession session(server.deviceSettings());
  session.createFolderAtName("album", record());
  session.uploadFilePathToName(localFile("after.jpg", "after"), "after.jpg", {}, record());
  ASSERT_TRUE(waitForEndings(2));
  ASSERT_EQ(endings[0].error, tvq::TVQErrc::ftpFailure);
  ASSERT_TRUE(endings[0].result.failure);
  const auto& failure = *endings[0].result.failure;
  EXPECT_EQ(failure.message(), "Illegal file name.");
  EXPECT_EQ(failure.failureCode, 553);
  EXPECT_EQ(failure.serverReply, "553 Injected reply.");
  EXPECT_FALSE(endings[1].error);
  EXPECT_EQ(contentOf(server.mediaFolder() / "after.jpg"), "after");
}

// Servers end a session that sat idle too long: with a 421 and a close, with a
// close alone, or with a 421 to the next command. The next request, whatever it
// is, logs in again and succeeds.
TEST_F(FileSessionTest, AConnectionClosedWhileIdleIsOpenedAgain) {
  using IdleClose = tvq::test::FtpServer::Options::IdleClose;
  const std::vector<std::pair<IdleClose, const char*>> cases = {
      {IdleClose::With421, "a 421 and a close"},
      {IdleClose::Silently, "a close alone"},
      {IdleClose::AtNextCommand, "a 421 to the next command"}};
  for (const auto& [idleClose, shown] : cases) {
    SCOPED_TRACE(shown);
    tvq::test::FtpServer::Options options;
    options.idleLimit = 0.5;
    options.idleClose = idleClose;
    tvq::test::FtpServer server(options);
    tvq::TVQFileSession session(server.deviceSettings());
    endings.clear();
    const std::vector<std::function<void()>> requests = {
        [&] {
          session.uploadFilePathToName(localFile("first.jpg", "first"), "first.jpg", {}, record());
        },
        [&] {
          session.uploadFilePathToName(localFile("second.jpg", "second"), "second.jpg", {},
                                       record());
        },
        [&] { session.createFolderAtName("album", record()); },
        [&] { session.getFileListAtName("", record()); },
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
      // Every request after the first meets a session that the server ended.
      if (i > 0) {
        ASSERT_TRUE(waitForIdleCloses(server, i));
      }
      requests[i]();
      ASSERT_TRUE(waitForEndings(i + 1));
      const auto& failure = endings[i].result.failure;
      ASSERT_FALSE(endings[i].error) << "request " << i << ": " << endings[i].error.message() << " "
                                     << (failure ? failure->serverReply : "");
    }
    EXPECT_EQ(contentOf(server.mediaFolder() / "second.jpg"), "second");
    EXPECT_TRUE(fs::is_directory(server.mediaFolder() / "album"));
    EXPECT_EQ(endings.back().result.names.size(), 3u);
    EXPECT_EQ(countOf(server.commandLog(), "USER"), requests.size());
  }
}

// One session too many is refused with a 421 on a new connection: that is the
// request's failure, with no second try, so that a caller can use the sessions
// it has.
TEST_F(FileSessionTest, ASessionRefusedWithA421FailsItsRequest) {
  tvq::test::FtpServer::Options refusing;
  refusing.replyCodes = {{"USER", 421}};
  tvq::test::FtpServer server(refusing);
  tvq::TVQFileSession session(server.deviceSettings());
  session.getFileListAtName("", record());
  ASSERT_TRUE(waitForEndings(1));
  ASSERT_TRUE(endings[0].result.failure);
  EXPECT_EQ(endings[0].result.failure->failureCode, 421);
  EXPECT_EQ(countOf(server.commandLog(), "USER"), 1u);
}

TEST_F(FileSessionTest, ARefusedConnectionIsNamedAsSuch) {
  std::uint16_t port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  tvq::test::FtpServer server;
  auto settings = server.deviceSettings();
  settings.ftpPort = port;
  tvq::TVQFileSession session(settings);
  session.getFileListAtName("", record());
  ASSERT_TRUE(waitForEndings(1));
  ASSERT_TRUE(endings[0].result.failure);
  const auto& failure = *endings[0].result.failure;
  EXPECT_EQ(failure.message(), "Unknown error!");
  EXPECT_EQ(failure.cause, "connection refused by 127.0.0.1:" + std::to_string(port));
}

// Every kind of request, with every way a name may leave the media folder: each
// ends refused and the server never hears of it, not even a login.
TEST_F(FileSessionTest, NamesThatLeaveTheMediaFolderAreNeverSent) {
  tvq::test::FtpServer server;
  tvq::TVQFileSession session(server.deviceSettings());
  const auto local = localFile("outside.jpg", "outside").string();
  const std::vector<std::function<void(const std::string&)>> kinds = {
      [&](const std::string& name) { session.getFileListAtName(name, record()); },
      [&](const std::string& name) { session.createFolderAtName(name, record()); },
      [&](const std::string& name) { session.uploadFilePathToName(local, name, {}, record()); },
      [&](const std::string& name) { session.deleteFileAtName(name, record()); },
  };
  const std::vector<std::string> names = {"../x", "/x-dir", "a/../../x", "./../x/"};
  for (const auto& kind : kinds) {
    for (const auto& name : names) kind(name);
  }
  ASSERT_TRUE(waitForEndings(kinds.size() * names.size()));
  for (std::size_t i = 0; i < endings.size(); ++i) {
    EXPECT_EQ(endings[i].error, tvq::TVQErrc::outsideMediaFolder)
        << "kind " << i / names.size() << ", name " << names[i % names.size()];
  }
  EXPECT_EQ(server.commandLog(), std::vector<std::string>{});
  // The session stays usable.
  session.getFileListAtName("", record());
  ASSERT_TRUE(waitForEndings(endings.size() + 1));
  EXPECT_FALSE(endings.back().error);
}

// An app may end the session from inside any of its handlers, whatever the
// request: what it still held ends as cancelled, and nothing runs on the ended
// session (shown under the address sanitizer).
TEST_F(FileSessionTest, TheSessionMayEndInsideItsOwnHandlers) {
  tvq::test::FtpServer server;
  writeFile(server.mediaFolder() / "old.jpg", "old");
  const auto local = localFile("ending.mp4", std::string(200000, 'e')).string();
  // Each makes one request whose handler, or progress, ends the session.
  using Request = std::function<void(tvq::TVQFileSession&, tvq::TVQHandler<tvq::TVQFileResult>,
                                     tvq::TVQProgressHandler)>;
  const std::vector<std::pair<const char*, Request>> cases = {
      {"listing", [](auto& s, auto done, auto) { s.getFileListAtName("", std::move(done)); }},
      {"folder", [](auto& s, auto done, auto) { s.createFolderAtName("album", std::move(done)); }},
      {"deletion",
       [](auto& s, auto done, auto) { s.deleteFileAtName("old.jpg", std::move(done)); }},
      {"upload", [&](auto& s, auto done,
                     auto) { s.uploadFilePathToName(local, "u.mp4", {}, std::move(done)); }},
      {"progress", [&](auto& s, auto done, auto progress) {
         s.uploadFilePathToName(local, "p.mp4", std::move(progress), std::move(done));
       }}};
  for (const auto& [what, request] : cases) {
    SCOPED_TRACE(what);
    endings.clear();
    auto session = std::make_unique<tvq::TVQFileSession>(server.deviceSettings());
    const bool inProgress = std::string(what) == "progress";
    auto end = [&, inProgress](std::error_code error, tvq::TVQFileResult result) {
      endings.push_back({error, std::move(result)});
      if (!inProgress) session.reset();
    };
    request(*session, end, [&](float) { session.reset(); });
    // Waits behind the first: ended with the session.
    session->getFileListAtName("", record());
    ASSERT_TRUE(tvq::mainloop::runUntil([&] { return !session && endings.size() >= 2; }, 30s));
    EXPECT_EQ(endings.back().error, tvq::TVQErrc::cancelled);
    if (inProgress) {
      EXPECT_EQ(endings.front().error, tvq::TVQErrc::cancelled);
    } else {
      EXPECT_FALSE(endings.front().error) << endings.front().error.message();
    }
  }
}

TEST_F(FileSessionTest, StoppingEndsEveryWaitingRequestAsCancelled) {
  tvq::test::FtpServer server;
  tvq::TVQFileSession session(server.deviceSettings());
  session.uploadFilePathToName(localFile("x.jpg", "x"), "x.jpg", {}, record());
  session.getFileListAtName("", record());
  session.stopAndCancelAllRequests();
  ASSERT_TRUE(waitForEndings(2));
  for (const auto& ending : endings) EXPECT_EQ(ending.error, tvq::TVQErrc::cancelled);
  // The session serves requests made afterwards.
  session.getFileListAtName("", record());
  ASSERT_TRUE(waitForEndings(3));
  EXPECT_FALSE(endings[2].error);
}

}  // namespace
