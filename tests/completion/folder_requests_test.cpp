/*
 * Tests TVQFileManager's name-based folder requests against one loopback FtpServer: listing a
 * named folder, uploading into a subfolder under a chosen name, and creating folders. It also
 * checks that names leading out of the media folder are refused, later and from the loop. The
 * fixture points the FTP port and login at the server and keeps local files in a per-process
 * temporary folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "completion/completion_fixture.h"
#include "support/captured_log.h"
#include "support/ftp_server.h"
#include "tvq/TVQError.h"
#include "tvq/TVQFileManager.h"

namespace tvq::test {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

class FolderRequests : public ::testing::Test {
 protected:
  FolderRequests() {
    fs::create_directories(local);
    // The command port stays at 1; these tests reach only the FTP server.
    settings = loopbackDevice(1, server.port());
    settings.ftpUser = server.options().user;
    settings.ftpPassword = server.options().password;
  }
  ~FolderRequests() override { fs::remove_all(local); }

  fs::path localFile(const std::string& name, const std::string& content) {
    const auto path = local / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  CapturedLog log;
  FtpServer server;
  DeviceSettings settings;
  fs::path local = fs::temp_directory_path() / ("tvq-folders-" + std::to_string(::getpid()));
};

TEST_F(FolderRequests, ListAndUploadInsideFoldersOfTheMediaFolder) {
  // Names with non-ASCII bytes, a space and '#' check that names pass through unchanged.
  const std::string album = "caf\xC3\xA9 album";
  const std::string inner = album + "/2024 #1";
  fs::create_directories(server.mediaFolder() / inner);
  std::ofstream(server.mediaFolder() / album / "old.jpg") << "old";
  const auto photo = localFile("local name.jpg", std::string(70000, 'p'));

  TVQFileManager manager(settings);
  Outcome<TVQFileResult> root, listed, upload, innerListed, missing;
  std::vector<float> progress;
  // An empty name lists the media folder itself, which holds only the album.
  manager.getFileListAtName("", root.handler());
  manager.getFileListAtName(album, listed.handler());
  manager.uploadFilePathToName(
      photo.string(), inner + "/\xE6\x97\xA5 photo.jpg", [&](float p) { progress.push_back(p); },
      upload.handler());
  manager.getFileListAtName(inner, innerListed.handler());
  // A folder that does not exist ends with the FTP failure report checked below.
  manager.getFileListAtName("no such folder", missing.handler());
  ASSERT_TRUE(allCalled(root, listed, upload, innerListed, missing));

  EXPECT_EQ(root.value.names, std::vector<std::string>{album});
  auto names = listed.value.names;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2024 #1", "old.jpg"}));
  EXPECT_FALSE(upload.error) << upload.error.message();
  EXPECT_EQ(progress.back(), 1.0f);
  // Under the name given, not under the local file's own.
  EXPECT_EQ(innerListed.value.names, std::vector<std::string>{"\xE6\x97\xA5 photo.jpg"});
  EXPECT_EQ(contentOf(server.mediaFolder() / inner / "\xE6\x97\xA5 photo.jpg"),
            std::string(70000, 'p'));
  EXPECT_FALSE(fs::exists(server.mediaFolder() / "local name.jpg"));
  EXPECT_EQ(missing.error, TVQErrc::ftpFailure);
  ASSERT_TRUE(missing.value.failure);
  EXPECT_EQ(missing.value.failure->message(),
            "File or directory not available or directory already exists.");
}

TEST_F(FolderRequests, HandlerFormsSendNoNameThatLeadsOutOfTheMediaFolder) {
  const auto outside = server.mediaFolder().parent_path() / "keep.txt";
  std::ofstream(outside) << "keep";
  const auto photo = localFile("photo.jpg", "p");

  TVQFileManager manager(settings);
  std::vector<Outcome<TVQFileResult>> refused(8);
  manager.deleteFileAtName("../keep.txt", refused[0].handler());
  manager.deleteFileAtName("", refused[1].handler());
  manager.getFileListAtName("album/../..", refused[2].handler());
  // An absolute path is refused as well.
  manager.getFileListAtName("/etc", refused[3].handler());
  manager.uploadFilePathToName(photo.string(), "../keep.txt", {}, refused[4].handler());
  // The local path ends in "/..", so the upload name taken from it would not be a file inside the
  // folder.
  manager.uploadFilePath(photo.string() + "/..", {}, refused[5].handler());
  // Folder paths must stay under ./sd_card, which maps to the media folder, as the last request
  // shows; climbing out with ".." or naming another top folder is refused.
  manager.creatDirectoryPath("./sd_card/../up", refused[6].handler());
  manager.creatDirectoryPath("./elsewhere", refused[7].handler());
  // Refused, yet never from inside the call that asked.
  EXPECT_TRUE(std::none_of(refused.begin(), refused.end(), [](auto& o) { return o.calls; }));
  ASSERT_TRUE(mainloop::runUntil(
      [&] { return std::all_of(refused.begin(), refused.end(), [](auto& o) { return o.calls; }); },
      kDeadline));
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(refused[i].error, TVQErrc::outsideMediaFolder) << "case " << i;
  }
  // The file beside the media folder is untouched, and no folder was made next to it.
  EXPECT_EQ(contentOf(outside), "keep");
  EXPECT_FALSE(fs::exists(server.mediaFolder().parent_path() / "up"));
  // The same manager goes on with names inside the folder.
  Outcome<TVQFileResult> made;
  manager.creatDirectoryPath("./sd_card/album", made.handler());
  ASSERT_TRUE(allCalled(made));
  EXPECT_FALSE(made.error) << made.error.message();
  EXPECT_TRUE(fs::is_directory(server.mediaFolder() / "album"));
}

}  // namespace
}  // namespace tvq::test
