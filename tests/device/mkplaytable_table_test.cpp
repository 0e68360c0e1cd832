// What the table holds for a given card.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "card.h"
#include "tool_test.h"

namespace tvq::test {
namespace {

using Entries = std::vector<CardEntry>;
constexpr auto kFile = CardEntry::kFile;
constexpr auto kFolder = CardEntry::kFolder;
constexpr auto kLink = CardEntry::kLink;

// Pairs one card layout with the exact table text a run over it must produce.
struct TableCase {
  const char* name;
  Entries card;
  std::string table;
};

// Names holding jpg or jpeg are listed first and names holding mp4 or avi after, each group in
// strcmp order. In the first case, MOVIE.AVI comes before clip.MP4 because 'M' (0x4d) is below 'c'
// (0x63). '1' sorts before '9', so 10.jpg precedes 9.jpg. Bytes from 0x80 up sort after '~'
// (0x7e).
const TableCase kTableCases[] = {
    {"tags match case-folded",
     {{kFile, "IMG_0001.JPG"},
      {kFile, "Photo.Jpeg"},
      {kFile, "x.jPg"},
      {kFile, "clip.MP4"},
      {kFile, "MOVIE.AVI"}},
     "IMG_0001.JPG\nPhoto.Jpeg\nx.jPg\nMOVIE.AVI\nclip.MP4\n"},
    {"a name is in a group once",
     {{kFile, "a.jpeg"}, {kFile, "a.jpeg.jpg"}, {kFile, "b.mp4.avi"}},
     "a.jpeg\na.jpeg.jpg\nb.mp4.avi\n"},
    {"a name in both groups is listed twice",
     {{kFile, "holiday.jpg.mp4"}},
     "holiday.jpg.mp4\nholiday.jpg.mp4\n"},
    {"tags match anywhere in the name",
     {{kFile, "notes.jpgx"}, {kFile, "a.jpg.txt"}, {kFile, "my.mp4.part"}},
     "a.jpg.txt\nnotes.jpgx\nmy.mp4.part\n"},
    {"names without a tag are not listed",
     {{kFile, "x.png"},
      {kFile, "x.jpe"},
      {kFile, "x.mpg"},
      {kFile, "x.mov"},
      {kFile, "x.mkv"},
      {kFile, "readme.txt"},
      {kFile, "jpg"},
      {kFile, "x.j pg"}},
     ""},
    {"only regular files, links followed, subfolders not entered",
     {{kFolder, "album.jpg"},
      {kFile, "target.png"},
      {kLink, "link.jpg", "target.png"},
      {kLink, "dangling.jpg", "missing.png"},
      {kLink, "folder-link.mp4", "album.jpg"},
      {kFile, "sub/inner.jpg"},
      {kFile, "album.jpg/inner.mp4"}},
     "link.jpg\n"},
    {"byte order as strcmp orders",
     {{kFile, "b.jpg"},
      {kFile, "A.jpg"},
      {kFile, "a.mp4"},
      {kFile, "10.jpg"},
      {kFile, "9.jpg"},
      {kFile, "z.jpg"},
      {kFile, "z.jpg.bak"},
      {kFile, "\xc3\xa9t\xc3\xa9.jpg"},
      {kFile, "\x80.jpg"},
      {kFile, "~.jpg"}},
     "10.jpg\n9.jpg\nA.jpg\nb.jpg\nz.jpg\nz.jpg.bak\n~.jpg\n\x80.jpg\n\xc3\xa9t\xc3\xa9.jpg\na."
     "mp4\n"},
    {"an empty card gives an empty table", {}, ""},
};

class TableTest : public ToolTest {};

TEST_P(TableTest, ListsPicturesThenVideosInByteOrder) {
  // A new sandbox per case keeps one card's files out of the next.
  for (const auto& testCase : kTableCases) {
    SCOPED_TRACE(testCase.name);
    ToolSandbox sandbox;
    makeCard(sandbox.card(), testCase.card);
    const RunResult result = sandbox.run(binary());
    EXPECT_EQ(result.exitStatus, 0);
    // The tool's only output is the table file, so anything on standard output or standard error
    // fails the case.
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(readFile(sandbox.tablePath()), testCase.table);
  }
}

TEST_P(TableTest, RemovesDotUnderscoreEntriesBeforeTheScan) {
  ToolSandbox sandbox;
  // Only top-level names starting with "._" go, a folder together with its content. my._photo.jpg
  // has the marker inside its name, and sub is not cleaned.
  makeCard(sandbox.card(), {{kFile, "._photo.jpg"},
                            {kFile, "._meta/._inner.jpg"},
                            {kFolder, "._meta/deeper"},
                            {kFile, "my._photo.jpg"},
                            {kFile, "keep.mp4"},
                            {kFile, "sub/._nested.jpg"}});
  const RunResult result = sandbox.run(binary());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  // my._photo.jpg precedes keep.mp4 because pictures come before videos, not because of byte
  // order.
  EXPECT_EQ(readFile(sandbox.tablePath()), "my._photo.jpg\nkeep.mp4\n");
  EXPECT_FALSE(exists(sandbox.card() + "/._photo.jpg"));
  EXPECT_FALSE(exists(sandbox.card() + "/._meta"));
  EXPECT_TRUE(exists(sandbox.card() + "/my._photo.jpg"));
  EXPECT_TRUE(exists(sandbox.card() + "/sub/._nested.jpg"));
}

// Root reads any folder, so the run gives root up to meet a card it can enter
// but not list.
TEST_P(TableTest, UnreadableCardGivesAnEmptyTable) {
  ToolSandbox sandbox;
  makeCard(sandbox.card(), {{kFile, "a.jpg"}, {kFile, "b.mp4"}});
  writeFile(sandbox.tablePath(), "old.jpg\n");
  // With 0666 the run as nobody can still truncate the old table, so an empty result shows it was
  // rewritten.
  chmod(sandbox.tablePath().c_str(), 0666);
  // With 0311, other users may enter the card but not list it, so the scan finds no names.
  chmod(sandbox.card().c_str(), 0311);
  const RunResult result = sandbox.run(binary(), {.asNobody = true});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(readFile(sandbox.tablePath()), "");
}

TEST_P(TableTest, TwoRunsOverTheSameCardGiveIdenticalTables) {
  ToolSandbox sandbox;
  makeCard(sandbox.card(), largeCard(300, "clip-"));
  // A.MP4.jpeg holds both tags, so the table also carries a name listed twice.
  makeCard(sandbox.card(), {{kFile, "z.avi"}, {kFile, "A.MP4.jpeg"}});
  ASSERT_EQ(sandbox.run(binary()).exitStatus, 0);
  const std::string first = readFile(sandbox.tablePath());
  ASSERT_EQ(sandbox.run(binary()).exitStatus, 0);
  // This guards against both runs writing empty tables, which would match trivially.
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(readFile(sandbox.tablePath()), first);
}

INSTANTIATE_TEST_SUITE_P(Mkplaytable, TableTest, ::testing::ValuesIn(toolBinaries()), binaryName);

}  // namespace
}  // namespace tvq::test
