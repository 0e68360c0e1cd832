// The card's "._" entries, as a Mac leaves them: removed before the scan
// however many there are, folders with their content, links never followed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "card.h"
#include "card_file_system.h"
#include "tool_test.h"

namespace tvq::test {
namespace {

using Entries = std::vector<CardEntry>;
constexpr auto kFile = CardEntry::kFile;
constexpr auto kFolder = CardEntry::kFolder;
constexpr auto kLink = CardEntry::kLink;

std::vector<std::string> topLevelNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class RemovalTest : public ToolTest {};

// A shell would have to pass every name to rm on one command line, which the
// kernel refuses beyond ARG_MAX bytes: then nothing was removed and every
// companion was listed as a picture.
TEST_P(RemovalTest, RemovesMoreCompanionsThanOneCommandLineCanHold) {
  ToolSandbox sandbox;
  // The kernel takes at most 6 MiB of arguments, whatever the stack limit
  // that ARG_MAX follows.
  const long argumentBytes = std::min(sysconf(_SC_ARG_MAX), 6L << 20);
  ASSERT_GT(argumentBytes, 0);
  const std::string padding(230, 'p');
  Entries card;
  long nameBytes = 0;
  for (int i = 0; nameBytes <= argumentBytes; ++i) {
    card.push_back({kFile, "._IMG_" + std::to_string(100000 + i) + padding + ".JPG"});
    nameBytes += static_cast<long>(card.back().name.size() + 1);
  }
  card.push_back({kFile, "IMG_1.JPG"});
  card.push_back({kFile, "clip.mp4"});
  makeCard(sandbox.card(), card);

  const RunResult result = sandbox.run(binary());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(readFile(sandbox.tablePath()), "IMG_1.JPG\nclip.mp4\n");
  EXPECT_EQ(topLevelNames(sandbox.card()).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Mkplaytable, RemovalTest, ::testing::ValuesIn(toolBinaries()), binaryName);

// Each build against cards whose file systems give the entry type (the
// sandbox's own, tmpfs) and one that does not.
class FileSystemTest
    : public ::testing::TestWithParam<std::tuple<ToolBinary, CardFileSystem::Kind>> {
 protected:
  void SetUp() override {
    const std::string why = ToolSandbox::whyNoIsolation();
    if (!why.empty()) GTEST_SKIP() << why;
    sandbox_ = std::make_unique<ToolSandbox>();
    fileSystem_ = std::make_unique<CardFileSystem>(std::get<1>(GetParam()), *sandbox_);
    if (!fileSystem_->whyNotMounted().empty()) GTEST_SKIP() << fileSystem_->whyNotMounted();
  }
  void TearDown() override {
    fileSystem_.reset();
    sandbox_.reset();
  }
  const ToolBinary& binary() const { return std::get<0>(GetParam()); }
  ToolSandbox& sandbox() { return *sandbox_; }

 private:
  std::unique_ptr<ToolSandbox> sandbox_;
  std::unique_ptr<CardFileSystem> fileSystem_;
};

TEST_P(FileSystemTest, RemovesCompanionFoldersAndLinksWithoutFollowingThem) {
  const std::string card = sandbox().card();
  makeCard(card, {{kFile, "keep.jpg"},
                  {kFile, "kept-folder/a.jpg"},
                  {kFile, "._meta/._inner.jpg"},
                  {kFile, "._meta/deeper/deepest/file.jpg"},
                  {kLink, "._meta/into-kept-folder", "../kept-folder"},
                  {kLink, "._meta/deeper/to-keep.jpg", "../../keep.jpg"},
                  {kFolder, "._empty"},
                  {kLink, "._folder-link", "kept-folder"},
                  {kLink, "._file-link.jpg", "keep.jpg"},
                  {kLink, "._dangling.jpg", "missing"},
                  {kFile, "._"},
                  {kFile, ".hidden.jpg"},
                  {kFile, ".DS_Store"},
                  {kFile, ".Trashes/._x.jpg"},
                  {kFile, "_.jpg"},
                  {kFile, "my._photo.jpg"},
                  {kFile, "sub/._nested.jpg"}});

  const RunResult result = sandbox().run(binary());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(readFile(sandbox().tablePath()), ".hidden.jpg\n_.jpg\nkeep.jpg\nmy._photo.jpg\n");
  for (const char* gone :
       {"._meta", "._empty", "._folder-link", "._file-link.jpg", "._dangling.jpg", "._"}) {
    EXPECT_FALSE(exists(card + "/" + gone)) << gone;
  }
  for (const char* kept : {"keep.jpg", "kept-folder/a.jpg", ".hidden.jpg", ".DS_Store",
                           ".Trashes/._x.jpg", "_.jpg", "my._photo.jpg", "sub/._nested.jpg"}) {
    EXPECT_TRUE(exists(card + "/" + kept)) << kept;
  }
}

// The type is read from the entry where it is given; links, and entries of
// unknown type, are followed, so the table is the same on every file system.
TEST_P(FileSystemTest, ListsWhatTheStatusCallsARegularFile) {
  const std::string card = sandbox().card();
  makeCard(card, {{kFile, "a.jpg"},
                  {kFolder, "album.jpg"},
                  {kFile, "target.png"},
                  {kLink, "link.jpg", "target.png"},
                  {kLink, "chain.avi", "link.jpg"},
                  {kLink, "dangling.jpg", "missing.png"},
                  {kLink, "folder-link.mp4", "album.jpg"},
                  {kLink, "loop.mp4", "loop.mp4"},
                  {kFile, "album.jpg/inner.mp4"}});
  ASSERT_EQ(mkfifo((card + "/pipe.jpg").c_str(), 0644), 0);

  const RunResult result = sandbox().run(binary());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(readFile(sandbox().tablePath()), "a.jpg\nlink.jpg\nchain.avi\n");
}

std::string binaryAndFileSystemName(
    const ::testing::TestParamInfo<FileSystemTest::ParamType>& info) {
  const char* names[] = {"default", "tmpfs", "ext2_untyped"};
  return std::get<0>(info.param).name + "_" + names[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Mkplaytable, FileSystemTest,
                         ::testing::Combine(::testing::ValuesIn(toolBinaries()),
                                            ::testing::Values(CardFileSystem::kSandboxDefault,
                                                              CardFileSystem::kTmpfs,
                                                              CardFileSystem::kExt2WithoutTypes)),
                         binaryAndFileSystemName);

}  // namespace
}  // namespace tvq::test
