/*
 * Tests the file manager against a local FtpServer standing in for the device, run on the
 * library's main loop. SetUp installs a log sink that turns each "File request scheduled" line
 * into a "scheduled" event and keeps other lines. It makes the server the device and gives a fresh
 * manager a delegate that records into the Recorder. Tests queue requests, run the main loop until
 * enough results have come, then compare the event sequence, the progress values and the server's
 * files. Local files sit beside the server's root and are deleted when the fixture is destroyed.
 */
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <fstream>
#include <iterator>

#include "support/ftp_server.h"
#include "support/main_loop_io.h"
#include "support/thread_ids.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQError.h"
#include "tvq/TVQFileManager.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every callback and the scheduling log line, in the order they came.
struct Recorder {
  // One entry per delegate result or scheduling line, in arrival order; failures appear as "fail:
  // " plus the report's message.
  std::vector<std::string> events;
  // Every progress value from every request, in order; only assigning a fresh Recorder clears it.
  std::vector<float> progress;
  std::vector<std::vector<std::string>> listings;
  std::vector<tvq::TVQFailureReport> failures;

  // Each callback captures `this`, so the Recorder must outlive any manager holding the delegate;
  // in the fixture it is declared before the manager and destroyed after it.
  std::shared_ptr<tvq::TVQFileDelegate> delegate() {
    auto d = std::make_shared<tvq::TVQFileDelegate>();
    d->didCompleteListRequest = [this](const std::vector<std::string>& names) {
      listings.push_back(names);
      events.push_back("list");
    };
    d->didCompleteCreateDirectoryRequest = [this] { events.push_back("mkdir"); };
    d->didCompleteDeleteRequest = [this] { events.push_back("delete"); };
    // Progress adds no event, so it never counts as a result.
    d->didCompleteProgress = [this](float value) { progress.push_back(value); };
    d->didCompleteUploadRequest = [this] { events.push_back("upload"); };
    d->didFailRequestError = [this](const tvq::TVQFailureReport& error) {
      failures.push_back(error);
      events.push_back("fail: " + error.message());
    };
    return d;
  }

  // Counts events that are not scheduling lines. For example, {"scheduled", "list"} gives 1.
  std::size_t results() const {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](auto& e) { return e != "scheduled"; }));
  }
};

// Reads the whole file as bytes; a file that does not exist gives an empty string.
std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates any existing file, so a second write replaces the content.
void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class FileManagerTest : public ::testing::Test {
 protected:
  // The sink is installed before the manager is built, so the scheduling line of its first request
  // is already seen.
  void SetUp() override {
    tvq::setLogSink([this](std::string_view line) {
      if (line == "File request scheduled") {
        recorder.events.push_back("scheduled");
      } else {
        otherLogLines.emplace_back(line);
      }
    });
    // The server takes the device's role before the manager is made; tests that change the server
    // or settings later build a new manager after doing so.
    server.becomeTheDevice();
    manager = std::make_unique<tvq::TVQFileManager>();
    manager->setDelegate(recorder.delegate());
  }

  // The manager is dropped before the sink is cleared.
  void TearDown() override {
    manager.reset();
    tvq::setLogSink({});
  }

  // Waits for `count` results (callbacks other than progress) in all.
  bool waitForResults(std::size_t count) {
    // Counts results from the start of the test, not from this call, so later waits pass totals
    // such as 2 or 4.
    return tvq::mainloop::runUntil([&] { return recorder.results() >= count; }, 30s);
  }

  // Places the file next to the server's root rather than inside it, so it never appears in a
  // listing. For example, root /tmp/x gives /tmp/x-photo.jpg. It is also queued for removal.
  fs::path localFile(const std::string& name, const std::string& content) {
    const auto path =
        server.root().parent_path() / (server.root().filename().string() + "-" + name);
    writeFile(path, content);
    localFiles.push_back(path);
    return path;
  }

  // Runs after TearDown, when the manager no longer holds any of these files.
  ~FileManagerTest() override {
    for (auto& path : localFiles) fs::remove(path);
  }

  tvq::test::FtpServer server;
  Recorder recorder;
  std::unique_ptr<tvq::TVQFileManager> manager;
  std::vector<fs::path> localFiles;
  std::vector<std::string> otherLogLines;
};

// Collects names of the ".tvq-…part" form that uploads use for their temporary files.
std::vector<std::string> temporariesIn(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(".tvq-") && name.ends_with(".part")) found.push_back(name);
  }
  return found;
}

// Three rounds: an empty folder, a mix of files and folders (a trailing slash marks a folder), and
// names with double spaces, UTF-8 and URL-special characters.
TEST_F(FileManagerTest, ListsTheMediaFolderAsUtf8Names) {
  const std::vector<std::vector<std::string>> folders = {
      {},
      {"clip.mp4", "album/", "photo.jpg", "more photos/"},
      {"name with  spaces.jpg", "caf\xC3\xA9.jpg", "\xE6\x97\xA5\xE6\x9C\xAC", "#100% ?.png"},
  };
  for (const auto& entries : folders) {
    // Each round starts from an empty media folder.
    fs::remove_all(server.mediaFolder());
    fs::create_directory(server.mediaFolder());
    std::vector<std::string> expected;
    for (auto entry : entries) {
      if (entry.back() == '/') {
        entry.pop_back();
        fs::create_directory(server.mediaFolder() / entry);
      } else {
        writeFile(server.mediaFolder() / entry, "x");
      }
      expected.push_back(entry);
    }
    // Resets events and progress so each round's counts start at zero.
    recorder = {};
    manager->getDeviceFileList();
    ASSERT_TRUE(waitForResults(1));
    ASSERT_EQ(recorder.events, (std::vector<std::string>{"scheduled", "list"}));
    // The server lists in directory order; the parser's order is tested on its own.
    auto names = recorder.listings.front();
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // Listing progress is measured against 2^31 bytes, so it stays close to 0.
    EXPECT_EQ(recorder.progress.empty(), entries.empty());
    for (const float value : recorder.progress) EXPECT_LT(value, 1e-3f);
  }
}

// 100000 bytes, reported per block of 32768 bytes: 32768/100000 = 0.32768, then 0.65536 and
// 0.98304, and the last 1696 bytes bring it to 1.0.
TEST_F(FileManagerTest, UploadsWithExactProgressAndOverwrites) {
  const std::string first(100000, 'a');
  const auto path = localFile("photo.jpg", first);
  manager->uploadFilePath(path.string());
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"scheduled", "upload"}));
  EXPECT_EQ(recorder.progress, (std::vector<float>{0.32768f, 0.65536f, 0.98304f, 1.0f}));
  const auto remote = server.mediaFolder() / path.filename();
  EXPECT_EQ(contentOf(remote), first);

  // The same local name is sent again, so the remote file must be replaced by the new six bytes.
  writeFile(path, "second");
  manager->uploadFilePath(path.string());
  // The Recorder was not reset, so the second upload makes the total 2.
  ASSERT_TRUE(waitForResults(2));
  EXPECT_EQ(recorder.events.back(), "upload");
  EXPECT_EQ(contentOf(remote), "second");
  EXPECT_EQ(recorder.progress.back(), 1.0f);

  // An empty file has no block to tell of.
  recorder = {};
  // Zero bytes: the upload still completes, and no progress value is reported.
  writeFile(path, "");
  manager->uploadFilePath(path.string());
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(recorder.events.back(), "upload");
  EXPECT_TRUE(recorder.progress.empty());
  EXPECT_EQ(contentOf(remote), "");
}

// Names with spaces, '#', '%', '?', ";type=i" and UTF-8 must arrive as exactly these filenames;
// each file holds its own name, so a mix-up would show in the content.
TEST_F(FileManagerTest, RemotePathsKeepEveryByte) {
  const std::vector<std::string> names = {"a b#c%d?e;type=i.bin", "caf\xC3\xA9 \xE6\x97\xA5.jpg"};
  const fs::path source = server.root().string() + "-source";
  fs::create_directories(source);
  for (const auto& name : names) {
    writeFile(source / name, name);
    manager->uploadFilePath((source / name).string());
  }
  ASSERT_TRUE(waitForResults(names.size()));
  fs::remove_all(source);
  for (const auto& name : names) EXPECT_EQ(contentOf(server.mediaFolder() / name), name);

  // Directory paths carry the "./sd_card/" prefix, while delete names are relative to the media
  // folder.
  manager->creatDirectoryPath("./sd_card/new #%? album");
  manager->deleteFileAtName(names.front());
  // Two uploads, one mkdir and one delete make 4 results in all.
  ASSERT_TRUE(waitForResults(names.size() + 2));
  EXPECT_TRUE(fs::is_directory(server.mediaFolder() / "new #%? album"));
  EXPECT_FALSE(fs::exists(server.mediaFolder() / names.front()));
}

TEST_F(FileManagerTest, CreatesADirectoryOnlyWhereNoEntryHasItsName) {
  writeFile(server.mediaFolder() / "taken-by-file", "x");
  fs::create_directory(server.mediaFolder() / "taken-by-folder");
  const struct {
    const char* name;
    const char* result;
  } cases[] = {
      {"album", "mkdir"},
      {"taken-by-file", "fail: Can't overwrite directory!"},
      {"taken-by-folder", "fail: Can't overwrite directory!"},
      {"missing/album", "fail: File or directory not available or directory already exists."},
  };
  // One request per case, queued in case order.
  for (const auto& item : cases) manager->creatDirectoryPath(std::string("./sd_card/") + item.name);
  ASSERT_TRUE(waitForResults(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Events alternate between "scheduled" and a result, so case i's result sits at 2i+1; for
    // example, the fourth case is at index 7.
    EXPECT_EQ(recorder.events[2 * i + 1], cases[i].result) << cases[i].name;
  }
  EXPECT_TRUE(fs::is_directory(server.mediaFolder() / "album"));
  EXPECT_TRUE(fs::is_regular_file(server.mediaFolder() / "taken-by-file"));
  // Creating directories reports no progress.
  EXPECT_TRUE(recorder.progress.empty());
}

// Deletes run in order: the photo goes before "album/", so the folder is empty when it is removed.
// The missing file is the only failure.
TEST_F(FileManagerTest, DeletesFilesAndFoldersAndFailsForMissingOnes) {
  writeFile(server.mediaFolder() / "clip.mp4", "x");
  fs::create_directories(server.mediaFolder() / "album");
  writeFile(server.mediaFolder() / "album" / "photo.jpg", "x");
  manager->deleteFileAtName("clip.mp4");
  manager->deleteFileAtName("album/photo.jpg");
  manager->deleteFileAtName("album/");
  manager->deleteFileAtName("missing.mp4");
  ASSERT_TRUE(waitForResults(4));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"scheduled", "delete", "scheduled", "delete",
                                                       "scheduled", "delete", "scheduled",
                                                       "fail: Can't delete file or directory."}));
  EXPECT_TRUE(fs::is_empty(server.mediaFolder()));
}

// A failed delete does not stop the queue: the list and mkdir that follow still run, in order.
TEST_F(FileManagerTest, RunsRequestsInOrderAndGoesOnAfterAFailure) {
  manager->deleteFileAtName("missing.mp4");
  manager->getDeviceFileList();
  manager->creatDirectoryPath("./sd_card/album");
  ASSERT_TRUE(waitForResults(3));
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"scheduled", "fail: Can't delete file or directory.",
                                      "scheduled", "list", "scheduled", "mkdir"}));
  // The report keeps the numeric code, the domain and one information entry, besides the message.
  const auto& failure = recorder.failures.front();
  EXPECT_EQ(failure.code, -1000);
  EXPECT_EQ(failure.domain, "TVQFtpClient");
  EXPECT_EQ(failure.information.size(), 1u);
}

// With a login the server refuses, the list, mkdir and upload fail as not logged in, while the
// delete fails with its own message. No log line may contain the password text, and nothing may be
// written.
TEST_F(FileManagerTest, AWrongPasswordFailsEveryRequestWithoutShowingIt) {
  std::vector<std::string> logged;
  // Replacing the sink also ends the fixture's "scheduled" recording, which is why the expected
  // events below have none.
  tvq::setLogSink([&](std::string_view line) { logged.emplace_back(line); });
  const std::string wrong = "not-the-password";
  server.becomeTheDevice(wrong);
  // A new manager, built after the server changed its role.
  manager = std::make_unique<tvq::TVQFileManager>();
  manager->setDelegate(recorder.delegate());
  manager->getDeviceFileList();
  manager->creatDirectoryPath("./sd_card/album");
  manager->uploadFilePath(localFile("photo.jpg", "x").string());
  manager->deleteFileAtName("photo.jpg");
  ASSERT_TRUE(waitForResults(4));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                 "fail: Not logged in.", "fail: Not logged in.",
                                 "fail: Not logged in.", "fail: Can't delete file or directory."}));
  for (const auto& line : logged) EXPECT_EQ(line.find(wrong), std::string::npos);
  EXPECT_TRUE(fs::is_empty(server.mediaFolder()));
}

TEST_F(FileManagerTest, ARefusedConnectionIsAnUnknownError) {
  // Bound but not listening: connections to it are refused.
  asio::ip::tcp::acceptor closed(tvq::test::mainLoopIo());
  closed.open(asio::ip::tcp::v4());
  closed.bind({asio::ip::make_address("127.0.0.1"), 0});
  // Copies the current settings and changes only the FTP port, so the new manager connects to the
  // closed port.
  auto settings = tvq::deviceSettings();
  settings.ftpPort = closed.local_endpoint().port();
  tvq::setDeviceSettings(settings);
  manager = std::make_unique<tvq::TVQFileManager>();
  manager->setDelegate(recorder.delegate());
  manager->getDeviceFileList();
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(recorder.events.back(), "fail: Unknown error!");
}

// A 16 MiB upload queued ahead of a list and a mkdir. The first progress callback stops
// everything, and `stopped` keeps that to a single call.
TEST_F(FileManagerTest, StopAndCancelSilencesEverythingItHeld) {
  const auto big = localFile("big.bin", std::string(16 << 20, 'v'));
  bool stopped = false;
  auto delegate = recorder.delegate();
  delegate->didCompleteProgress = [&](float) {
    if (!stopped) manager->stopAndCancelAllRequests();
    stopped = true;
  };
  manager->setDelegate(delegate);
  manager->uploadFilePath(big.string());
  manager->getDeviceFileList();
  manager->creatDirectoryPath("./sd_card/album");
  ASSERT_TRUE(tvq::mainloop::runUntil([&] { return stopped; }, 30s));
  // Only the upload was scheduled; neither it nor the two requests behind it report anything.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"scheduled"}));

  // Whatever the abandoned requests had under way would have been reported
  // before this later request's result.
  recorder.events.clear();
  // The events must be exactly this request's pair, and "album" must never have been made.
  manager->creatDirectoryPath("./sd_card/later");
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"scheduled", "mkdir"}));
  EXPECT_FALSE(fs::exists(server.mediaFolder() / "album"));
}

// Let go from inside its own callbacks, the file manager runs nothing more (the
// sanitizers' build shows it) and every other request's handler hears once that
// it was cancelled.
TEST_F(FileManagerTest, MayGoFromInsideItsOwnCallbacks) {
  // The manager is destroyed from three places in turn: a delegate callback, a request's handler,
  // and an upload's progress handler.
  enum class From { delegate, handler, progressHandler };
  for (const From from : {From::delegate, From::handler, From::progressHandler}) {
    SCOPED_TRACE(static_cast<int>(from));
    // A new manager each round; the previous one was destroyed from inside its own callback.
    manager = std::make_unique<tvq::TVQFileManager>();
    // Resetting the pointer destroys the manager while the library is still inside the callback
    // that called this.
    const auto end = [this] { manager.reset(); };
    auto delegate = recorder.delegate();
    if (from == From::delegate) delegate->didCompleteListRequest = [end](const auto&) { end(); };
    manager->setDelegate(delegate);
    bool ended = false;
    if (from == From::progressHandler) {
      manager->uploadFilePath(
          localFile("big.bin", std::string(4 << 20, 'v')).string(),
          [&](float) {
            // The exchange makes only the first progress call destroy the manager.
            if (!std::exchange(ended, true)) end();
          },
          [](std::error_code, const tvq::TVQFileResult&) {});
    } else {
      manager->getDeviceFileList([&](std::error_code, const tvq::TVQFileResult&) {
        ended = true;
        if (from == From::handler) end();
      });
    }
    int calls = 0;
    std::error_code error;
    // Queued behind the first request; it is still pending when the manager goes, so its handler
    // must hear, exactly once, that it was cancelled.
    manager->creatDirectoryPath("./sd_card/album",
                                [&](std::error_code e, const tvq::TVQFileResult&) {
                                  ++calls;
                                  error = e;
                                });
    // Waits for that handler's first call.
    ASSERT_TRUE(tvq::mainloop::runUntil([&] { return calls > 0; }, 30s));
    // A short extra run, so that a second call or stray work would still show up.
    tvq::mainloop::runFor(50ms);
    EXPECT_FALSE(manager);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, tvq::TVQErrc::cancelled);
  }
  // Leaves a live manager for TearDown, as in the other tests.
  manager = std::make_unique<tvq::TVQFileManager>();
}

// An upload that replaces a file writes a temporary name and renames it over the
// old one once whole: cut short, it leaves the old file as it was.
TEST_F(FileManagerTest, AnInterruptedUploadLeavesTheFileItWouldReplace) {
  // The server drops each upload after 64 KiB (65536 bytes), far short of the 4 MiB file.
  tvq::test::FtpServer::Options dropping;
  dropping.dropUploadsAfter = 64 * 1024;
  tvq::test::FtpServer droppingServer(dropping);
  const auto clip = localFile("clip.mp4", std::string(4 << 20, 'n'));
  // The existing 1000-byte remote file that the upload would replace; it must come through
  // unchanged.
  writeFile(droppingServer.mediaFolder() / clip.filename(), std::string(1000, 'o'));
  droppingServer.becomeTheDevice();
  manager = std::make_unique<tvq::TVQFileManager>();
  manager->setDelegate(recorder.delegate());
  manager->uploadFilePath(clip.string());
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"scheduled", "fail: Server aborted transfer."}));
  EXPECT_TRUE(contentOf(droppingServer.mediaFolder() / clip.filename()) == std::string(1000, 'o'));
  // The cut-short upload leaves exactly one temporary file behind.
  EXPECT_EQ(temporariesIn(droppingServer.mediaFolder()).size(), 1u);
}

// A server that refuses to rename gets each file written in place, and the log
// says so once.
TEST_F(FileManagerTest, AServerThatRefusesToRenameGetsTheFilesInPlace) {
  tvq::test::FtpServer::Options refusing;
  // The server answers RNFR with 502, so renaming is refused.
  refusing.replyCodes = {{"RNFR", 502}};
  tvq::test::FtpServer refusingServer(refusing);
  const std::string big(100000, 'b');
  const auto bigFile = localFile("big.mp4", big);
  const auto photo = localFile("photo.jpg", "new");
  writeFile(refusingServer.mediaFolder() / photo.filename(), "old");
  refusingServer.becomeTheDevice();
  manager = std::make_unique<tvq::TVQFileManager>();
  manager->setDelegate(recorder.delegate());
  // One upload to a new name and one that replaces "old"; both must succeed by writing in place.
  manager->uploadFilePath(bigFile.string());
  manager->uploadFilePath(photo.string());
  ASSERT_TRUE(waitForResults(2));
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"scheduled", "upload", "scheduled", "upload"}));
  EXPECT_EQ(contentOf(refusingServer.mediaFolder() / photo.filename()), "new");
  EXPECT_TRUE(contentOf(refusingServer.mediaFolder() / bigFile.filename()) == big);
  EXPECT_TRUE(temporariesIn(refusingServer.mediaFolder()).empty());
  // The notice is logged once even though two uploads ran into the refusal.
  EXPECT_EQ(std::count(otherLogLines.begin(), otherLogLines.end(),
                       "The FTP server refuses to rename files: uploads write them in place"),
            1);
  // The first file went twice; its progress never went back.
  EXPECT_EQ(recorder.progress, (std::vector<float>{0.32768f, 0.65536f, 0.98304f, 1.0f, 1.0f}));
}

// One path does not exist and the other is a directory; both fail before anything reaches the
// server.
TEST_F(FileManagerTest, AnUnreadableLocalFileSendsNothing) {
  // localFile only supplies a path that the fixture will clean up; the file is then replaced by an
  // empty folder.
  const auto folder = localFile("folder.bin", "");
  fs::remove(folder);
  fs::create_directory(folder);
  manager->uploadFilePath("/nonexistent/photo.jpg");
  manager->uploadFilePath(folder.string());
  ASSERT_TRUE(waitForResults(2));
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"scheduled", "fail: Unable to open stream.", "scheduled",
                                      "fail: Unable to open stream."}));
  EXPECT_TRUE(fs::is_empty(server.mediaFolder()));
  fs::remove(folder);
}

// CR LF, a bare LF, an embedded NUL (the three-argument constructor keeps it), DEL and a tab. Each
// request must fail as an illegal name, and keep.jpg must survive.
TEST_F(FileManagerTest, ControlBytesInRemotePathsNeverReachTheServer) {
  writeFile(server.mediaFolder() / "keep.jpg", "x");
  const std::string names[] = {"x\r\nDELE ./sd_card/keep.jpg", "x\nRMD .", std::string("x\0y", 3),
                               "x\x7f", "x\ty"};
  for (const auto& name : names) manager->deleteFileAtName(name);
  manager->creatDirectoryPath("./sd_card/x\r\nDELE ./sd_card/keep.jpg");
  ASSERT_TRUE(waitForResults(std::size(names) + 1));
  // Checks every failure's message; the count check after it makes sure every request failed.
  for (std::size_t i = 0; i < recorder.failures.size(); ++i) {
    EXPECT_EQ(recorder.failures[i].message(), "Illegal file name.") << i;
  }
  EXPECT_EQ(recorder.failures.size(), std::size(names) + 1);
  EXPECT_TRUE(fs::exists(server.mediaFolder() / "keep.jpg"));
}

// The forms without a handler send their names unchecked but for the one rule of
// every door: nothing leaves the media folder. Each such request fails, in its
// turn, and the server never hears of it.
TEST_F(FileManagerTest, PathsThatLeaveTheMediaFolderNeverReachTheServer) {
  // keep.jpg sits in the server's root, outside the media folder, so only an escaping path could
  // reach it.
  writeFile(server.root() / "keep.jpg", "x");
  // In turn: climbing out with "..", a path in another folder, an absolute path, two deletes that
  // climb out, and an upload path ending in "/..".
  manager->creatDirectoryPath("./sd_card/../x-dir");
  manager->creatDirectoryPath("./elsewhere");
  manager->creatDirectoryPath("/sd_card/x-dir");
  manager->deleteFileAtName("../keep.jpg");
  manager->deleteFileAtName("a/../../keep.jpg");
  manager->uploadFilePath(localFile("photo.jpg", "x").string() + "/..");
  ASSERT_TRUE(waitForResults(6));
  ASSERT_EQ(recorder.failures.size(), 6u);
  for (const auto& failure : recorder.failures) {
    EXPECT_EQ(failure.message(), "Unknown error!");
    EXPECT_EQ(failure.failureCode, 911);
    EXPECT_EQ(failure.cause, "the name leads out of the folder ./sd_card");
  }
  // Not a single command reached the server, not even a login.
  EXPECT_EQ(server.commandLog(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(server.root() / "keep.jpg"));
}

TEST_F(FileManagerTest, ControlBytesInTheLoginNeverReachTheServer) {
  writeFile(server.mediaFolder() / "keep.jpg", "x");
  // The login's password carries CR LF and a DELE command. The login must fail, and keep.jpg must
  // stay.
  server.becomeTheDevice(server.options().password + "\r\nDELE ./sd_card/keep.jpg");
  manager = std::make_unique<tvq::TVQFileManager>();
  manager->setDelegate(recorder.delegate());
  manager->getDeviceFileList();
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(recorder.events.back(), "fail: Not logged in.");
  EXPECT_TRUE(fs::exists(server.mediaFolder() / "keep.jpg"));
}

// Without a delegate, completion is seen only as the folder appearing on the server. Then a
// delegate with only the upload callback set must let the list's unset callback be skipped.
TEST_F(FileManagerTest, RunsWithoutADelegateAndSkipsMissingCallbacks) {
  manager->setDelegate(nullptr);
  manager->creatDirectoryPath("./sd_card/quiet");
  ASSERT_TRUE(
      tvq::mainloop::runUntil([&] { return fs::exists(server.mediaFolder() / "quiet"); }, 30s));

  auto onlyUploads = std::make_shared<tvq::TVQFileDelegate>();
  bool uploaded = false;
  onlyUploads->didCompleteUploadRequest = [&] { uploaded = true; };
  manager->setDelegate(onlyUploads);
  manager->getDeviceFileList();
  manager->uploadFilePath(localFile("photo.jpg", "x").string());
  ASSERT_TRUE(tvq::mainloop::runUntil([&] { return uploaded; }, 30s));
}

// File managers cost no thread while idle, and one that worked gives its
// thread back after a while (the library's own idle limit).
TEST_F(FileManagerTest, IdleFileManagersHoldNoThread) {
  // The thread set once it has settled, taken before any manager exists.
  const auto before = tvq::test::settledThreadIds();
  std::vector<std::unique_ptr<tvq::TVQFileManager>> managers;
  // 64 managers that are built but given no work.
  for (int i = 0; i < 64; ++i) managers.push_back(std::make_unique<tvq::TVQFileManager>());
  EXPECT_EQ(tvq::test::threadIds(), before);

  managers.front()->setDelegate(recorder.delegate());
  managers.front()->uploadFilePath(localFile("photo.jpg", "x").string());
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"scheduled", "upload"}));
  // Within 30 s the thread set returns to what it was before any manager existed.
  EXPECT_TRUE(tvq::test::waitForThreadsToBe(before, 30s));
}

}  // namespace
