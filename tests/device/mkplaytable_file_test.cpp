// How the table file is created, replaced and left alone, and where the tool acts.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "card.h"
#include "tool_test.h"

namespace tvq::test {
namespace {

// Shorthand for the entry kind that makeCard takes, so each case can name a plain file briefly.
constexpr auto kFile = CardEntry::kFile;

// Returns the status of a path. When stat fails, it records a non-fatal failure naming the path
// and hands back a zeroed struct, so the test goes on and its mode checks fail visibly.
struct stat statusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

class TableFileTest : public ToolTest {};

TEST_P(TableFileTest, NewTableGetsTheBitsTheUmaskLeaves) {
  // A new table gets 0666 with the umask bits cleared. For example, umask 027 clears group write
  // and all of the other bits: 0666 & ~027 = 0640.
  const struct {
    mode_t umask;
    mode_t bits;
  } cases[] = {{022, 0644}, {077, 0600}, {0, 0666}, {027, 0640}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.umask);
    // Each case uses a fresh sandbox, so every run creates the table instead of finding the
    // previous case's.
    ToolSandbox sandbox;
    makeCard(sandbox.card(), {{kFile, "a.jpg"}});
    ASSERT_EQ(sandbox.run(binary(), {.umask = testCase.umask}).exitStatus, 0);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type
    // bits.
    EXPECT_EQ(statusOf(sandbox.tablePath()).st_mode & 07777, testCase.bits);
    EXPECT_EQ(readFile(sandbox.tablePath()), "a.jpg\n");
  }
}

TEST_P(TableFileTest, ExistingTableKeepsOwnerAndBitsAndLosesItsOldContent) {
  ToolSandbox sandbox;
  makeCard(sandbox.card(), {{kFile, "a.jpg"}});
  const std::string table = sandbox.tablePath();
  // The old content, 10001 bytes, is longer than the new table, so a rewrite without truncation
  // would leave trailing 'o's behind.
  writeFile(table, std::string(10000, 'o') + "\n");
  ASSERT_EQ(chown(table.c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod(table.c_str(), 0604), 0);
  // Owner 1234:5678 and bits 0604 differ from what a new file made under umask 077 would get, so
  // matching them shows the same file was reused.
  ASSERT_EQ(sandbox.run(binary(), {.umask = 077}).exitStatus, 0);
  const struct stat status = statusOf(table);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  EXPECT_EQ(status.st_uid, 1234u);
  EXPECT_EQ(status.st_gid, 5678u);
  EXPECT_EQ(readFile(table), "a.jpg\n");
}

// Describes one way to make the table unopenable. prepare sets up the sandbox before the run,
// options change how the run starts, and errorText is the system error text expected after the
// tool's message.
struct UnopenableCase {
  const char* name;
  std::function<void(const ToolSandbox&)> prepare;
  RunOptions options;
  std::string errorText;
};

const std::string kOldTable = "old.jpg\n";

TEST_P(TableFileTest, UnopenableTableIsReportedAndLeftUnchanged) {
  const UnopenableCase cases[] = {
      {"no permission",
       [](const ToolSandbox& sandbox) {
         writeFile(sandbox.tablePath(), kOldTable);
         chmod(sandbox.tablePath().c_str(), 0644);
       },
       {.asNobody = true},
       "Permission denied"},
      {"read-only /tmp",
       [](const ToolSandbox& sandbox) { writeFile(sandbox.tablePath(), kOldTable); },
       {.tmpReadOnly = true},
       "Read-only file system"},
      {"a folder in the way",
       [](const ToolSandbox& sandbox) { std::filesystem::create_directory(sandbox.tablePath()); },
       {},
       "Is a directory"},
      {"a link into a missing folder",
       [](const ToolSandbox& sandbox) {
         // The link's target lies under /tmp as the run sees it, and its missing parent folder
         // makes the open fail.
         std::filesystem::create_symlink("/tmp/missing/playtable", sandbox.tablePath());
       },
       {},
       "No such file or directory"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    ToolSandbox sandbox;
    makeCard(sandbox.card(), {{kFile, "a.jpg"}, {kFile, "._stray"}});
    // The card is writable for everyone, so the run as nobody can still remove ._stray and the
    // removal check tests only the order.
    chmod(sandbox.card().c_str(), 0777);
    testCase.prepare(sandbox);
    const RunResult result = sandbox.run(binary(), testCase.options);
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "open /tmp/playtable error.\n: " + testCase.errorText + "\n");
    // This check applies only where a regular file stands. is_regular_file follows links, so the
    // folder and dangling-link cases are skipped.
    if (std::filesystem::is_regular_file(sandbox.tablePath())) {
      EXPECT_EQ(readFile(sandbox.tablePath()), kOldTable);
    }
    // The removal comes before the table is opened.
    EXPECT_FALSE(exists(sandbox.card() + "/._stray"));
  }
}

// The removal and the status queries work on bare names, so a card that
// cannot be entered must leave the folder the tool started in alone; the
// table then lists nothing.
TEST_P(TableFileTest, CardThatCannotBeEnteredGivesAnEmptyTableAndRemovesNothing) {
  // In the first case the card is not mounted at all. In the second, bits 0644 without x let
  // nobody read the names but not enter the folder.
  const struct {
    const char* name;
    RunOptions options;
    mode_t cardBits;
  } cases[] = {
      {"no card folder", {.card = CardState::kMissing}, 0755},
      {"card listable but not searchable", {.asNobody = true}, 0644},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    ToolSandbox sandbox;
    makeCard(sandbox.card(), {{kFile, "a.jpg"}, {kFile, "._stray"}});
    // The start folder holds ._victim, so removing by bare names from the start folder would
    // delete it, and its a.jpg would reach the table if the scan ran there.
    makeCard(sandbox.startFolder(), {{kFile, "a.jpg"}, {kFile, "._victim"}});
    chmod(sandbox.card().c_str(), testCase.cardBits);
    writeFile(sandbox.tablePath(), kOldTable);
    // With 0666 the run as nobody can rewrite the old table, so the expected empty content shows
    // it was truncated rather than left alone.
    chmod(sandbox.tablePath().c_str(), 0666);
    const RunResult result = sandbox.run(binary(), testCase.options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(readFile(sandbox.tablePath()), "");
    EXPECT_TRUE(exists(sandbox.startFolder() + "/._victim"));
    EXPECT_TRUE(exists(sandbox.card() + "/._stray"));
  }
}

// Every test runs once per build from toolBinaries, with the build's name in the test name.
INSTANTIATE_TEST_SUITE_P(Mkplaytable, TableFileTest, ::testing::ValuesIn(toolBinaries()),
                         binaryName);

}  // namespace
}  // namespace tvq::test
