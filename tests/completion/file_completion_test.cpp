/*
 * Tests how TVQFileManager's file requests, and TVQSocketCommand's firmware update, end over FTP.
 * Each handler gets its own server's TVQFileResult or TVQUpdateResult, and FTP failures also carry
 * a failure report. Each FtpServer runs on loopback with its own media folder; serverSettings
 * points the FTP port and login at one server, and leaves the command port at 1 unless a
 * FakeDevice port is given. Requests on one manager run in turn, so a listing queued after an
 * upload sees the uploaded file. Local files live in a per-process temporary folder that the
 * fixture creates and removes.
 */
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "completion/completion_fixture.h"
#include "support/captured_log.h"
#include "support/fake_device.h"
#include "support/ftp_server.h"
#include "support/main_loop_io.h"
#include "tvq/TVQError.h"
#include "tvq/TVQFileManager.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::test {
namespace {

namespace fs = std::filesystem;

// Writes size bytes of 'x', so the file's length is known for the progress and listing checks.
void writeFile(const fs::path& path, std::size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Copies the server's user and password, so that logins succeed; tests overwrite the password to
// force a refusal.
DeviceSettings serverSettings(const FtpServer& server, std::uint16_t commandPort = 1) {
  auto settings = loopbackDevice(commandPort, server.port());
  settings.ftpUser = server.options().user;
  settings.ftpPassword = server.options().password;
  return settings;
}

// Two file servers, each the device of a file manager of its own; the
// process's settings point nowhere.
class TwoFileServers : public ::testing::Test {
 protected:
  // Each server gets a file of its own, so a listing that reached the wrong server would show the
  // wrong name.
  TwoFileServers() {
    writeFile(servers[0].mediaFolder() / "only-on-0.jpg", 1);
    writeFile(servers[1].mediaFolder() / "only-on-1.mp4", 1);
    fs::create_directories(local);
  }
  ~TwoFileServers() override { fs::remove_all(local); }

  CapturedLog log;
  FtpServer servers[2];
  // The process id keeps test processes that run at the same time from sharing or removing each
  // other's folder.
  fs::path local = fs::temp_directory_path() / ("tvq-completion-" + std::to_string(::getpid()));
};

TEST_F(TwoFileServers, EachRequestEndsWithItsOwnServersResult) {
  TVQFileManager first(serverSettings(servers[0]));
  TVQFileManager second(serverSettings(servers[1]));
  auto delegate = std::make_shared<TVQFileDelegate>();
  int delegateUploads = 0;
  // Only the first manager gets the delegate, so exactly one upload completion should reach it.
  delegate->didCompleteUploadRequest = [&] { ++delegateUploads; };
  first.setDelegate(delegate);

  const fs::path file = local / "clip.mp4";
  writeFile(file, 100000);
  Outcome<TVQFileResult> list0, list1, upload, listAfter;
  std::vector<float> progress;
  first.getDeviceFileList(list0.handler());
  second.getDeviceFileList(list1.handler());
  first.uploadFilePath(
      file.string(), [&](float p) { progress.push_back(p); }, upload.handler());
  // Queued after the upload on the same manager, so it lists clip.mp4 next to only-on-0.jpg.
  first.getDeviceFileList(listAfter.handler());
  ASSERT_TRUE(allCalled(list0, list1, upload, listAfter));

  EXPECT_EQ(list0.value.names, std::vector<std::string>{"only-on-0.jpg"});
  EXPECT_EQ(list1.value.names, std::vector<std::string>{"only-on-1.mp4"});
  EXPECT_FALSE(upload.error) << upload.error.message();
  // Progress is reported every 32768 bytes of the 100000-byte file: 32768 / 100000 gives 0.32768,
  // then 0.65536 and 0.98304, and 1.0 once the last 1696 bytes are sent.
  EXPECT_EQ(progress, (std::vector<float>{0.32768f, 0.65536f, 0.98304f, 1.0f}));
  EXPECT_EQ(delegateUploads, 1);
  EXPECT_EQ(listAfter.value.names.size(), 2u);
  EXPECT_TRUE(fs::exists(servers[0].mediaFolder() / "clip.mp4"));
  EXPECT_FALSE(fs::exists(servers[1].mediaFolder() / "clip.mp4"));
}

TEST_F(TwoFileServers, AListingGivesEachEntrysKindSizeAndTimeInTheNamesOrder) {
  using Clock = std::chrono::system_clock;
  const auto media = servers[0].mediaFolder();
  writeFile(media / "old photo.jpg", 1234);
  fs::create_directory(media / "album");
  // A relative link to the photo, which the listing must report as a link.
  fs::create_symlink("old photo.jpg", media / "latest");
  const auto toFileTime = [](Clock::time_point t) {
    return fs::file_time_type::clock::from_sys(t);
  };
  // An old time with an hour set; the listing is expected to give only its day.
  const auto old = Clock::time_point(std::chrono::sys_days(std::chrono::year(2020) / 1 / 2) +
                                     std::chrono::hours(10));
  const auto recent = Clock::now() - std::chrono::hours(30);
  fs::last_write_time(media / "old photo.jpg", toFileTime(old));
  fs::last_write_time(media / "only-on-0.jpg", toFileTime(recent));

  TVQFileManager manager(serverSettings(servers[0]));
  Outcome<TVQFileResult> listing;
  manager.getDeviceFileList(listing.handler());
  ASSERT_TRUE(allCalled(listing));
  ASSERT_FALSE(listing.error) << listing.error.message();

  const auto& result = listing.value;
  // The fixture's only-on-0.jpg, plus the photo, the folder and the link.
  ASSERT_EQ(result.entries.size(), 4u);
  std::map<std::string, TVQFileEntry> byName;
  // entries and names run in the same order, so each entry's name equals names at the same index.
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    EXPECT_EQ(result.entries[i].name, result.names[i]);
    byName[result.entries[i].name] = result.entries[i];
  }
  const auto& photo = byName["old photo.jpg"];
  EXPECT_EQ(photo.kind, TVQEntryKind::file);
  EXPECT_EQ(photo.size, 1234u);
  // A year's date and no time of day for old files, as ls gives them.
  EXPECT_EQ(photo.modified,
            Clock::time_point(std::chrono::sys_days(std::chrono::year(2020) / 1 / 2)));
  const auto& fresh = byName["only-on-0.jpg"];
  EXPECT_EQ(fresh.size, 1u);
  ASSERT_TRUE(fresh.modified);
  // The listing gives this file's time to the minute, so the parsed time may fall up to a minute
  // below the time set, but never above it.
  EXPECT_LE(*fresh.modified, recent);
  EXPECT_GT(*fresh.modified, recent - std::chrono::minutes(1));
  EXPECT_EQ(byName["album"].kind, TVQEntryKind::folder);
  EXPECT_EQ(byName["latest"].kind, TVQEntryKind::link);
}

TEST_F(TwoFileServers, FailuresCarryTheirReportAndCancellationEndsEveryWaitingRequest) {
  auto wrongPassword = serverSettings(servers[1]);
  wrongPassword.ftpPassword = "wrong";
  TVQFileManager refused(wrongPassword);
  TVQFileManager working(serverSettings(servers[0]));
  auto destroyed = std::make_unique<TVQFileManager>(serverSettings(servers[0]));
  std::uint16_t closedPort = 0;
  {
    // Binding port 0 takes a free port from the system. Closing the acceptor at the end of the
    // block leaves nothing listening there, so connecting to it is refused.
    asio::ip::tcp::acceptor probe(tvq::test::mainLoopIo(),
                                  {asio::ip::make_address("127.0.0.1"), 0});
    closedPort = probe.local_endpoint().port();
  }
  auto nobodyListening = serverSettings(servers[0]);
  nobodyListening.ftpPort = closedPort;
  TVQFileManager unreachable(nobodyListening);

  Outcome<TVQFileResult> notLoggedIn, missing, connectionRefused, stoppedRunning, stoppedQueued,
      afterStop, byDestruction;
  refused.getDeviceFileList(notLoggedIn.handler());
  working.deleteFileAtName("no-such.jpg", missing.handler());
  unreachable.getDeviceFileList(connectionRefused.handler());
  // These three failures end before the cancellation part starts, so the stop below cannot reach
  // them.
  ASSERT_TRUE(allCalled(notLoggedIn, missing, connectionRefused));
  working.getDeviceFileList(stoppedRunning.handler());
  working.creatDirectoryPath("./sd_card/album", stoppedQueued.handler());
  // Cancels both the running listing and the queued folder creation. A request made after the stop
  // is still accepted and runs normally.
  working.stopAndCancelAllRequests();
  destroyed->getDeviceFileList(byDestruction.handler());
  destroyed.reset();
  working.getDeviceFileList(afterStop.handler());
  ASSERT_TRUE(allCalled(stoppedRunning, stoppedQueued, byDestruction, afterStop));
  settle();

  EXPECT_EQ(notLoggedIn.error, TVQErrc::ftpFailure);
  ASSERT_TRUE(notLoggedIn.value.failure);
  EXPECT_EQ(notLoggedIn.value.failure->message(), "Not logged in.");
  EXPECT_EQ(notLoggedIn.value.failure->failureCode, 530);
  EXPECT_EQ(missing.error, TVQErrc::ftpFailure);
  ASSERT_TRUE(missing.value.failure);
  EXPECT_EQ(missing.value.failure->message(), "Can't delete file or directory.");
  EXPECT_EQ(missing.value.failure->failureCode, 910);
  // A refused connection carries no reply of the server.
  EXPECT_EQ(connectionRefused.error, TVQErrc::ftpFailure);
  ASSERT_TRUE(connectionRefused.value.failure);
  EXPECT_EQ(connectionRefused.value.failure->message(), "Unknown error!");
  EXPECT_EQ(connectionRefused.value.failure->failureCode, 0);
  // All three reports share the client's domain and code and hold one information entry; only the
  // message and failureCode differ from case to case.
  for (const auto* failed : {&notLoggedIn, &missing, &connectionRefused}) {
    EXPECT_EQ(failed->value.failure->domain, "TVQFtpClient");
    EXPECT_EQ(failed->value.failure->code, -1000);
    EXPECT_EQ(failed->value.failure->information.size(), 1u);
  }
  for (const auto* cancelled : {&stoppedRunning, &stoppedQueued, &byDestruction}) {
    EXPECT_EQ(cancelled->calls, 1);
    EXPECT_EQ(cancelled->error, TVQErrc::cancelled);
  }
  EXPECT_FALSE(afterStop.error);
  EXPECT_EQ(afterStop.value.names, std::vector<std::string>{"only-on-0.jpg"});
  // The queued creation was cancelled before it ran, so the folder was never made.
  EXPECT_FALSE(fs::exists(servers[0].mediaFolder() / "album"));
}

// Devices that ask for the file at 111 and give their verdict at 114.
TEST_F(TwoFileServers, AnUpdateEndsWithTheDevicesVerdictOrTheFtpFailure) {
  FakeDevice device(tvq::test::mainLoopIo());
  FakeDevice otherDevice(tvq::test::mainLoopIo());
  for (FakeDevice* each : {&device, &otherDevice}) {
    each->answerEveryRequest([](const ReceivedFrame& frame) {
      if (frame.type == 111) return response(112, std::string(1, '\0'));
      // The verdict's single 0xFF byte is expected back as the result code 255.
      if (frame.type == 113) return response(114, std::string(1, '\xFF'));
      return noAnswer();
    });
  }
  // The firmware goes to servers[1] over FTP, while the commands go to the fake device.
  TVQSocketCommand command(serverSettings(servers[1], device.port()));
  auto refusedSettings = serverSettings(servers[1], otherDevice.port());
  refusedSettings.ftpPassword = "wrong";
  TVQSocketCommand refusedCommand(refusedSettings);

  const fs::path firmware = local / "fw.bin";
  writeFile(firmware, 70000);
  std::vector<float> progress;
  Outcome<TVQUpdateResult> updated, ftpRefused, noPath;
  command.updataDeviceWithBinPath(
      firmware.string(), [&](float p) { progress.push_back(p); }, updated.handler());
  // Same device answers, but the FTP login fails, so the result carries the server's report and
  // not a verdict.
  refusedCommand.updataDeviceWithBinPath(firmware.string(), {}, ftpRefused.handler());
  command.updataDeviceWithBinPath("", {}, noPath.handler());
  ASSERT_TRUE(allCalled(updated, ftpRefused, noPath));

  EXPECT_FALSE(updated.error) << updated.error.message();
  EXPECT_EQ(updated.value.code, 255);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0f);
  // The firmware lands in the server's root, not in its media folder.
  EXPECT_TRUE(fs::exists(servers[1].root() / "fw.bin"));
  EXPECT_EQ(ftpRefused.error, TVQErrc::ftpFailure);
  ASSERT_TRUE(ftpRefused.value.failure);
  EXPECT_EQ(ftpRefused.value.failure->message(), "Not logged in.");
  EXPECT_EQ(noPath.error, TVQErrc::missingArgument);
}

}  // namespace
}  // namespace tvq::test
