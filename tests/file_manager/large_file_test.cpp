// Files past 4 GiB: sizes and offsets that do not fit 32 bits, which a 32-bit
// build gets wrong unless it reads files with 64-bit offsets throughout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/ftp_server.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQFileSession.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSyncLocalTree.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t kHeld = (std::uint64_t{1} << 32) + 5;
const std::string kTail = "the last bytes of a long film";

// A sparse file: kHeld zero bytes, then kTail. Takes no room on the disk.
void writeLongFilm(const fs::path& path) {
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, kHeld);
  std::ofstream(path, std::ios::binary | std::ios::in | std::ios::ate) << kTail;
}

std::string tailOf(const fs::path& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(-static_cast<std::streamoff>(size), std::ios::end);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The server holds all but the tail in the temporary file that an earlier,
// interrupted upload left: the session goes on from past 4 GiB and sends the
// tail alone, and the file it puts in place is whole.
TEST(LargeFile, AnUploadResumesPastFourGiB) {
  tvq::test::FtpServer server;
  const auto local = fs::temp_directory_path() / "tvq-large-file-test-film.mp4";
  writeLongFilm(local);
  const auto temporary = tvq::TVQFileSession::temporaryNameFor(local.string(), "film.mp4");
  ASSERT_FALSE(temporary.empty()) << "the local file's size and time were not read";
  {
    std::ofstream(server.mediaFolder() / temporary, std::ios::binary).close();
    fs::resize_file(server.mediaFolder() / temporary, kHeld);
  }

  std::optional<std::error_code> ended;
  tvq::TVQFileResult result;
  tvq::TVQFileSession session(server.deviceSettings());
  session.uploadFilePathToName(local.string(), "film.mp4", {},
                               [&](std::error_code error, tvq::TVQFileResult value) {
                                 ended = error;
                                 result = std::move(value);
                               });
  ASSERT_TRUE(tvq::mainloop::runUntil([&] { return ended.has_value(); }, 60s));
  ASSERT_FALSE(*ended) << ended->message();

  const auto placed = server.mediaFolder() / "film.mp4";
  EXPECT_EQ(fs::file_size(placed), kHeld + kTail.size());
  EXPECT_EQ(tailOf(placed, kTail.size() + 1), std::string(1, '\0') + kTail);
  EXPECT_EQ(result.uploadedSize, kHeld + kTail.size());
  fs::remove(local);
}

// A sync reads the local file's size whole.
TEST(LargeFile, ASyncReadsTheWholeSize) {
  const auto folder = fs::temp_directory_path() / "tvq-large-file-test-folder";
  fs::create_directories(folder);
  writeLongFilm(folder / "film.mp4");
  const auto tree = tvq::readSyncLocalTree(folder.string(), false);
  fs::remove_all(folder);
  ASSERT_TRUE(std::holds_alternative<tvq::TVQSyncLocalTree>(tree));
  const auto& files = std::get<tvq::TVQSyncLocalTree>(tree).files;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.front().size, kHeld + kTail.size());
}

}  // namespace
