/*
 * End-to-end tests of a firmware update through TVQSocketCommand, using a scripted device on the
 * command channel and a real FTP server as the device's file server. updataDeviceWithBinPath sends
 * the update request (111). The device's answer (112) starts an FTP upload into the server's login
 * directory. Only after a complete upload is the file-sent request (113) sent, and its answer
 * (114) carries the verdict the delegate receives. The tests observe three records: frames the
 * device received, delegate events with progress values, and log lines starting with "Update".
 * Rows clear the last two between runs, but count device frames from a saved offset.
 */
#include <asio/post.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "command/command_fixture.h"
#include "support/ftp_server.h"
#include "tvq/TVQError.h"

namespace tvq::test {
namespace {

namespace fs = std::filesystem;
using Events = std::vector<std::string>;
using Types = std::vector<std::uint8_t>;

// Request types as the device receives them. The two strings are the exact log lines an upload
// writes, and updateLines compares them whole.
constexpr std::uint8_t kUpdateRequest = 111;
constexpr std::uint8_t kUpdateFileSent = 113;
constexpr std::uint8_t kDeviceInfoRequest = 1;
constexpr std::uint8_t kRestartRequest = 119;
const std::string kScheduled = "Update upload scheduled";
const std::string kCompleted = "Update upload completed";

// Reads the whole file as bytes. A missing file gives an empty string, because the stream fails
// and the iterator range is empty.
std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Creates or overwrites the file. The temporary stream is flushed and closed at the end of the
// statement.
void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// One raw byte as a string payload, so codes from 128 to 255 pass through char unchanged.
std::string oneByte(std::uint8_t code) { return std::string(1, static_cast<char>(code)); }

// A command object and a device that answers 111 with 112 and 113 with 114,
// whose file server is a real FTP server.
class UpdateUpload : public CommandFixture {
 protected:
  // Upper bound for FTP work. The wait helpers return false instead of blocking past it, and
  // callers ASSERT on that result.
  static constexpr std::chrono::seconds kFtpDeadline{30};

  UpdateUpload() {
    // Called again later when the settings were changed or a different server or password is
    // wanted. An upload only works with the FTP port and login this call sets.
    server.becomeTheDevice();
    fs::create_directories(sourceFolder);
    // Answers read the fixture's fields when each frame arrives, so a test can change readyCode,
    // verdict or emptyReadyAnswer between uploads.
    device.answerEveryRequest([this](const ReceivedFrame& frame) {
      switch (frame.type) {
        case kUpdateRequest:
          return response(112, emptyReadyAnswer ? std::string() : oneByte(readyCode));
        case kUpdateFileSent:
          // Snapshot taken the moment 113 arrives. It proves the upload had finished and replaced
          // fw.bin before the device was told.
          firmwareWhenAnnounced = contentOf(server.root() / "fw.bin");
          return response(114, oneByte(verdict));
        case kDeviceInfoRequest:
          return response(2, "info");
        // A restart request is answered with an unprompted 112 followed by the restart's own
        // answer, both in one reply. So the ask is read before the restart result.
        case kRestartRequest: {
          // A device asking for an update file on its own, before its answer.
          Reply reply = response(112, oneByte(readyCode));
          const Reply answer = response(120, oneByte(1));
          reply.bytes.insert(reply.bytes.end(), answer.bytes.begin(), answer.bytes.end());
          return reply;
        }
        default:
          return noAnswer();
      }
    });
    // Progress goes to its own vector, which keeps event comparisons free of the variable number
    // of progress calls.
    recorder.delegate->didUpdataProgress = [this](float value) { progress.push_back(value); };
  }

  // The command object goes first, so that any upload still running ends before its source folder
  // is deleted.
  ~UpdateUpload() override {
    command.reset();
    fs::remove_all(sourceFolder);
  }

  fs::path localFile(const std::string& name, const std::string& content) {
    writeFile(sourceFolder / name, content);
    return sourceFolder / name;
  }

  // Used after the port or password changed, so the next upload starts from a command object
  // created with the current settings.
  void renewCommand() {
    command = std::make_unique<TVQSocketCommand>();
    command->setDelegate(recorder.delegate);
  }

  // Counts every verdict event recorded since the last clear, not only new ones. Callers pass the
  // running total.
  bool waitForVerdicts(std::size_t count) {
    return mainloop::runUntil(
        [&] {
          return std::count_if(recorder.events.begin(), recorder.events.end(), [](auto& event) {
                   return event.starts_with("didUploadToDeviceResult");
                 }) >= static_cast<std::ptrdiff_t>(count);
        },
        kFtpDeadline);
  }

  // Matches a whole log line exactly. Failure lines put a newline and a space before the client's
  // message.
  bool waitForLine(const std::string& line) {
    return mainloop::runUntil(
        [&] { return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end(); },
        kFtpDeadline);
  }

  // Passing the frame count saved before a row isolates that row's requests.
  Types frameTypes(std::size_t from = 0) const {
    Types types;
    for (std::size_t i = from; i < device.frames().size(); ++i) {
      types.push_back(device.frames()[i].type);
    }
    return types;
  }

  Events updateLines() const {
    Events lines;
    for (const auto& line : log.lines) {
      if (line.starts_with("Update")) lines.push_back(line);
    }
    return lines;
  }

  // Device frames are not cleared here, which is why table rows compare frames from a saved
  // offset.
  void forgetWhatHappened() {
    recorder.events.clear();
    progress.clear();
    log.lines.clear();
  }

  FtpServer server;
  const fs::path sourceFolder = server.root().string() + "-source";
  std::uint8_t readyCode = 0;
  bool emptyReadyAnswer = false;
  std::uint8_t verdict = 0;
  std::vector<float> progress;
  // What the file server held under fw.bin when the device was told of the file.
  std::string firmwareWhenAnnounced;
};

// A valid progress run has at least two values, never falls, starts above zero and ends exactly at
// 1.0. Ending at 1.0 is also what lets the two-upload test split its runs.
void expectOneRisingRunToExactlyOne(const std::vector<float>& values) {
  ASSERT_GE(values.size(), 2u);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_GT(values.front(), 0.0f);
  EXPECT_EQ(values.back(), 1.0f);
}

// Each row uploads over an existing fw.bin. It then expects one verdict, one progress run, the new
// content both on the server and at announcement, an empty media folder, and exactly 111 then 113.
TEST_F(UpdateUpload, TheFileReplacesItsNamesakeInTheLoginDirectoryAndTheVerdictReachesTheApp) {
  writeFile(server.root() / "fw.bin", "an older firmware");
  const struct {
    std::uint8_t readyCode;
    std::uint8_t verdict;
    std::size_t size;
  } cases[] = {{0, 0, 100000}, {1, 255, 70001}, {255, 128, 40000}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.readyCode);
    forgetWhatHappened();
    readyCode = item.readyCode;
    verdict = item.verdict;
    const std::size_t framesBefore = device.frames().size();
    // The fill letter comes from the ready code: 0 gives 'a', 1 gives 'b', 255 gives 'a' + 21 =
    // 'v'. So each row's file differs from the one it replaces.
    const std::string content(item.size, static_cast<char>('a' + item.readyCode % 26));
    command->updataDeviceWithBinPath(localFile("fw.bin", content).string());

    ASSERT_TRUE(waitForVerdicts(1));
    EXPECT_EQ(recorder.events,
              (Events{"didUploadToDeviceResult(" + std::to_string(item.verdict) + ")"}));
    expectOneRisingRunToExactlyOne(progress);
    EXPECT_EQ(contentOf(server.root() / "fw.bin"), content);
    EXPECT_EQ(firmwareWhenAnnounced, content);
    // The update file goes to the login directory and never to the media folder.
    EXPECT_TRUE(fs::is_empty(server.mediaFolder()));
    EXPECT_EQ(updateLines(), (Events{kScheduled, kCompleted}));
    ASSERT_EQ(frameTypes(framesBefore), (Types{kUpdateRequest, kUpdateFileSent}));
    EXPECT_EQ(device.frames()[framesBefore].bytes, requestFrame(kUpdateRequest));
    EXPECT_EQ(device.frames()[framesBefore + 1].bytes, requestFrame(kUpdateFileSent));
  }
}

// The device asked for the file, even if it said nothing more.
TEST_F(UpdateUpload, AnEmptyAnswerToTheUpdateRequestStillStartsTheUpload) {
  // The ready answer has no body at all.
  emptyReadyAnswer = true;
  verdict = 3;
  command->updataDeviceWithBinPath(localFile("fw.bin", "firmware").string());
  ASSERT_TRUE(waitForVerdicts(1));
  EXPECT_EQ(recorder.events, (Events{"didUploadToDeviceResult(3)"}));
  EXPECT_EQ(contentOf(server.root() / "fw.bin"), "firmware");
  EXPECT_EQ(updateLines(), (Events{kScheduled, kCompleted}));
  EXPECT_EQ(frameTypes(), (Types{kUpdateRequest, kUpdateFileSent}));
}

// The FTP client takes its login when it is created, so an upload that works
// with a login given after the stray 112 shows that the 112 created no client.
TEST_F(UpdateUpload, A112WithoutAPathIsIgnoredAndAnEmptyPathKeepsTheLastOne) {
  // Port 1 makes any FTP attempt fail. If the stray 112 in the restart answer had started an
  // upload, an Update line would show.
  auto unusable = deviceSettings();
  unusable.ftpPort = 1;
  setDeviceSettings(unusable);
  command->restartCommand();
  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events, (Events{"didRestartResult(1)", "didReceivedInfo(info)"}));
  EXPECT_TRUE(updateLines().empty());

  // The settings point back at the working server. The next upload succeeds only if no FTP client
  // was created earlier with the bad port.
  server.becomeTheDevice();
  const auto path = localFile("first.bin", "first");
  command->updataDeviceWithBinPath(path.string());
  ASSERT_TRUE(waitForVerdicts(1));
  EXPECT_EQ(contentOf(server.root() / "first.bin"), "first");

  // Neither an empty string nor nullopt replaces the last path. So the 112 carried by the next
  // restart answer uploads first.bin again, with its new content.
  command->updataDeviceWithBinPath("");
  command->updataDeviceWithBinPath(std::nullopt);
  writeFile(path, "first, again");
  command->restartCommand();
  ASSERT_TRUE(waitForVerdicts(2));
  EXPECT_EQ(contentOf(server.root() / "first.bin"), "first, again");
  // Only one 111 in total: the second upload was started by the device's unprompted 112 and is
  // followed by a 113 alone.
  EXPECT_EQ(frameTypes(), (Types{kRestartRequest, kDeviceInfoRequest, kUpdateRequest,
                                 kUpdateFileSent, kRestartRequest, kUpdateFileSent}));
}

TEST_F(UpdateUpload, TwoAnswersForOnePathGiveTwoUploadsOneAfterTheOther) {
  const auto path = localFile("fw.bin", std::string(300000, 'z'));
  command->updataDeviceWithBinPath(path.string());
  // Both requests go out before either upload ends. Two 111s followed by two 113s, and two
  // separate progress runs, show the uploads ran one after the other.
  command->updataDeviceWithBinPath(path.string());
  ASSERT_TRUE(waitForVerdicts(2));
  EXPECT_EQ(updateLines(), (Events{kScheduled, kCompleted, kScheduled, kCompleted}));
  EXPECT_EQ(frameTypes(),
            (Types{kUpdateRequest, kUpdateRequest, kUpdateFileSent, kUpdateFileSent}));
  // Splits progress after the first 1.0. Everything up to and including it is the first upload's
  // run.
  const auto secondRun = std::find(progress.begin(), progress.end(), 1.0f) + 1;
  expectOneRisingRunToExactlyOne({progress.begin(), secondRun});
  expectOneRisingRunToExactlyOne({secondRun, progress.end()});
  EXPECT_EQ(contentOf(server.root() / "fw.bin"), contentOf(path));
}

// Only a complete file may be announced to the device as its update; the app
// hears of the failure at once, with the client's message.
TEST_F(UpdateUpload, AFailedUploadIsLoggedAndReportedButNeverAnnounced) {
  // A directory with a .bin name, which cannot be opened as a file stream.
  const auto folder = sourceFolder / "folder.bin";
  fs::create_directory(folder);
  const std::string wrongPassword = "not-the-password";
  const struct {
    const char* what;
    fs::path path;
    std::string password;
    std::string message;
    bool reachesServer = false;
  } cases[] = {
      {"a missing file", sourceFolder / "missing.bin", server.options().password,
       "Unable to open stream."},
      {"a folder", folder, server.options().password, "Unable to open stream."},
      {"a refused login", localFile("fw.bin", "firmware"), wrongPassword, "Not logged in."},
      // An empty file reaches the server; what matters is that it is never announced.
      {"an empty file", localFile("empty.bin", ""), server.options().password, "Empty update file.",
       true},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    forgetWhatHappened();
    // Each row gets settings with its own password and a new command object, so the refused-login
    // row logs in with the wrong password.
    server.becomeTheDevice(item.password);
    renewCommand();
    std::vector<TVQFailureReport> failures;
    // The callback is cleared at the end of each row, so nothing pushes into this vector after it
    // goes out of scope.
    recorder.delegate->didFailUpdataUpload = [&](const TVQFailureReport& error) {
      failures.push_back(error);
    };
    const std::size_t framesBefore = device.frames().size();
    command->updataDeviceWithBinPath(item.path.string());
    ASSERT_TRUE(waitForLine("Update upload failed\n " + item.message));
    // A 113 sent after the failure would go out before this request.
    command->getDeviceMessage();
    ASSERT_TRUE(waitForEvents(1));

    // Only the info answer appears: the failure reaches the app through didFailUpdataUpload, not
    // as a verdict event.
    EXPECT_EQ(recorder.events, (Events{"didReceivedInfo(info)"}));
    ASSERT_EQ(failures.size(), 1u);
    // -1000 is the code these tests expect for every upload failure.
    EXPECT_EQ(failures[0].code, -1000);
    EXPECT_EQ(failures[0].information,
              (std::map<std::string, std::string>{{"message", item.message}}));
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(updateLines(), (Events{kScheduled, "Update upload failed\n " + item.message}));
    EXPECT_EQ(frameTypes(framesBefore), (Types{kUpdateRequest, kDeviceInfoRequest}));
    // Only the empty file leaves a file on the server under its name.
    EXPECT_EQ(fs::exists(server.root() / item.path.filename()), item.reachesServer);
    recorder.delegate->didFailUpdataUpload = nullptr;
  }
  // The wrong password must appear in no log line, across all rows.
  for (const auto& line : log.lines) EXPECT_EQ(line.find(wrongPassword), std::string::npos);
}

// The firmware goes to a temporary name and replaces its namesake only when
// whole: an upload cut short leaves the older firmware, and the device is told
// nothing.
TEST_F(UpdateUpload, AnInterruptedUploadLeavesTheOlderFirmware) {
  FtpServer::Options dropping;
  // The server drops uploads after 64 KiB while the file is 4 MiB, so this transfer is always cut
  // short.
  dropping.dropUploadsAfter = 64 * 1024;
  FtpServer droppingServer(dropping);
  writeFile(droppingServer.root() / "fw.bin", "an older firmware");
  droppingServer.becomeTheDevice();
  renewCommand();
  command->updataDeviceWithBinPath(localFile("fw.bin", std::string(4 << 20, 'f')).string());
  ASSERT_TRUE(waitForLine("Update upload failed\n Server aborted transfer."));
  EXPECT_EQ(contentOf(droppingServer.root() / "fw.bin"), "an older firmware");
  // Only 111 was sent: no 113 follows a cut-off upload.
  EXPECT_EQ(frameTypes(), (Types{kUpdateRequest}));
}

TEST_F(UpdateUpload, TheSamePathStartsAgainAfterAFailure) {
  const auto path = sourceFolder / "fw.bin";
  // The file does not exist yet, so this attempt fails when opening it.
  command->updataDeviceWithBinPath(path.string());
  ASSERT_TRUE(waitForLine("Update upload failed\n Unable to open stream."));

  writeFile(path, "firmware");
  // A failure leaves nothing blocking the path: the same path sends a fresh 111 and completes a
  // full upload.
  command->updataDeviceWithBinPath(path.string());
  ASSERT_TRUE(waitForVerdicts(1));
  EXPECT_EQ(frameTypes(), (Types{kUpdateRequest, kUpdateRequest, kUpdateFileSent}));
  EXPECT_EQ(contentOf(server.root() / "fw.bin"), "firmware");
}

TEST_F(UpdateUpload, ADelegateWithoutTheUpdateCallbacksStillCompletesTheSequence) {
  // A copy of the recording delegate with only the update callbacks removed. The other rows use an
  // empty delegate and no delegate at all.
  auto withoutUpdateCallbacks = std::make_shared<TVQCommandDelegate>(*recorder.delegate);
  withoutUpdateCallbacks->didUpdataProgress = nullptr;
  withoutUpdateCallbacks->didUploadToDeviceResult = nullptr;
  const std::shared_ptr<TVQCommandDelegate> delegates[] = {
      withoutUpdateCallbacks, std::make_shared<TVQCommandDelegate>(), nullptr};
  for (std::size_t i = 0; i < std::size(delegates); ++i) {
    SCOPED_TRACE(i);
    command->setDelegate(delegates[i]);
    const std::size_t framesBefore = device.frames().size();
    // The fill character changes per row ('0', '1', '2'), so the content check proves each row's
    // upload replaced the file.
    const std::string content(50000, static_cast<char>('0' + i));
    command->updataDeviceWithBinPath(localFile("fw.bin", content).string());
    // Two new frames mean 111 and 113 went out, so the upload finished with no update callback
    // listening.
    ASSERT_TRUE(mainloop::runUntil([&] { return device.frames().size() == framesBefore + 2; },
                                   kFtpDeadline));
    // Goes out only once the 114 has been read.
    command->getDeviceMessage();
    ASSERT_TRUE(waitForFrames(framesBefore + 3));
    EXPECT_EQ(frameTypes(framesBefore),
              (Types{kUpdateRequest, kUpdateFileSent, kDeviceInfoRequest}));
    EXPECT_EQ(contentOf(server.root() / "fw.bin"), content);
  }
  // Every recorded event is an info answer, so no verdict reached the recorder through these
  // delegates.
  EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "didReceivedInfo(info)"),
            static_cast<std::ptrdiff_t>(recorder.events.size()));
  EXPECT_TRUE(progress.empty());
}

TEST_F(UpdateUpload, AnUploadUnderWayEndsSilentlyWithItsCommandObject) {
  bool destroyed = false;
  // The reset runs from a posted task, not inside the progress call. destroyed stops the many
  // later progress calls from resetting again.
  recorder.delegate->didUpdataProgress = [&](float) {
    asio::post(tvq::test::mainLoopExecutor(), [&] {
      if (destroyed) return;
      command.reset();
      destroyed = true;
    });
  };
  // 16 MiB, so the upload is still under way when progress first arrives.
  command->updataDeviceWithBinPath(localFile("big.bin", std::string(16 << 20, 'b')).string());
  ASSERT_TRUE(mainloop::runUntil([&] { return destroyed; }, kFtpDeadline));

  // Whatever the abandoned upload still had to report would come before the
  // result of this later one.
  renewCommand();
  // Removes the callback that posts resets, so the new command object survives its own upload.
  recorder.delegate->didUpdataProgress = nullptr;
  command->updataDeviceWithBinPath(localFile("fw.bin", "firmware").string());
  ASSERT_TRUE(waitForVerdicts(1));
  // Two scheduled lines and one completed line: the abandoned upload logged neither completion nor
  // failure.
  EXPECT_EQ(updateLines(), (Events{kScheduled, kScheduled, kCompleted}));
  EXPECT_EQ(frameTypes(), (Types{kUpdateRequest, kUpdateRequest, kUpdateFileSent}));
  EXPECT_EQ(contentOf(server.root() / "fw.bin"), "firmware");
}

// Let go from inside the update's own callbacks, the object runs nothing more
// (the sanitizers' build shows it) and the update's handler hears once that it
// was cancelled.
TEST_F(UpdateUpload, TheCommandObjectMayGoFromInsideTheUpdatesCallbacks) {
  // Two rows: first the object is released from the delegate's progress callback, then from the
  // progress handler passed with the call.
  for (const bool fromDelegate : {true, false}) {
    SCOPED_TRACE(fromDelegate ? "from the delegate" : "from the progress handler");
    int calls = 0;
    std::error_code error;
    const auto end = [&](float) {
      // Resets only once. Later progress calls find command null.
      if (command) command.reset();
    };
    recorder.delegate->didUpdataProgress = fromDelegate ? TVQProgressHandler(end) : nullptr;
    command->updataDeviceWithBinPath(localFile("big.bin", std::string(4 << 20, 'b')).string(),
                                     fromDelegate ? TVQProgressHandler() : TVQProgressHandler(end),
                                     [&](std::error_code e, const TVQUpdateResult&) {
                                       ++calls;
                                       error = e;
                                     });
    ASSERT_TRUE(mainloop::runUntil([&] { return calls > 0; }, kFtpDeadline));
    // The extra 50 ms gives a second handler call time to show up before calls is checked.
    mainloop::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, TVQErrc::cancelled);
    // Each row needs a new command object, because the previous one was released.
    renewCommand();
  }
}

}  // namespace
}  // namespace tvq::test
