// The table under the record lock: what readers that take the lock may see.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "card.h"
#include "table_lock.h"
#include "tool_test.h"

namespace tvq::test {
namespace {

constexpr auto kDeadline = std::chrono::seconds(60);

std::string tableOf(const std::vector<CardEntry>& card) {
  std::string table;
  for (const auto& entry : card) table += entry.name + "\n";
  return table;
}

class TableLockTest : public ToolTest {};

// The tool waits for the reader's lock before it touches the old table, and a
// reader taking the lock afterwards finds the new table whole, however many
// buffer-sized writes it took.
TEST_P(TableLockTest, ReaderHoldingTheLockKeepsTheOldTableThenGetsTheNewOne) {
  ToolSandbox sandbox;
  const auto card = largeCard(2000, "picture-with-a-long-name-");
  makeCard(sandbox.card(), card);
  const std::string oldTable = "old.jpg\n";
  writeFile(sandbox.tablePath(), oldTable);

  RunningTool tool;
  {
    const TableLock reader(sandbox.tablePath());
    tool = sandbox.start(binary());
    ASSERT_TRUE(waitForLockWaiter(reader.lockedFile(), kDeadline))
        << "the tool never asked for the lock";
    EXPECT_EQ(reader.read(), oldTable);
  }
  EXPECT_EQ(sandbox.wait(tool).exitStatus, 0);

  const std::string table = readTableLocked(sandbox.tablePath());
  EXPECT_GT(table.size(), size_t{8} * BUFSIZ);
  EXPECT_EQ(table, tableOf(card));
}

// Runs over two different cards overlap, while readers keep taking the lock:
// every table a reader sees, and the table left at the end, is one run's
// complete output.
TEST_P(TableLockTest, OverlappingRunsLeaveOnlyCompleteTables) {
  constexpr int kRuns = 12;
  constexpr size_t kRunsAtOnce = 3;
  constexpr int kReaders = 2;
  constexpr int kMaxReads = 200000;

  ToolSandbox sandbox;
  const auto cardA = largeCard(600, "a-");
  const auto cardB = largeCard(400, "b-long-long-long-");
  const std::string folderA = sandbox.root() + "/card-a";
  const std::string folderB = sandbox.root() + "/card-b";
  makeCard(folderA, cardA);
  makeCard(folderB, cardB);
  const std::string tableA = tableOf(cardA);
  const std::string tableB = tableOf(cardB);
  writeFile(sandbox.tablePath(), tableA);

  std::atomic<bool> runsDone{false};
  std::atomic<int> reads{0};
  std::atomic<int> incompleteReads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      do {
        const std::string seen = readTableLocked(sandbox.tablePath());
        if (seen != tableA && seen != tableB) ++incompleteReads;
        ++reads;
      } while (!runsDone && reads < kMaxReads);
    });
  }

  std::deque<RunningTool> running;
  for (int run = 0; run < kRuns; ++run) {
    if (running.size() == kRunsAtOnce) {
      EXPECT_EQ(sandbox.wait(running.front(), kDeadline).exitStatus, 0);
      running.pop_front();
    }
    running.push_back(sandbox.start(binary(), {.cardFolder = run % 2 == 0 ? folderA : folderB}));
  }
  for (const auto& tool : running) EXPECT_EQ(sandbox.wait(tool, kDeadline).exitStatus, 0);
  runsDone = true;
  for (auto& reader : readers) reader.join();

  EXPECT_EQ(incompleteReads, 0) << "of " << reads << " reads";
  const std::string last = readFile(sandbox.tablePath());
  EXPECT_TRUE(last == tableA || last == tableB);
}

INSTANTIATE_TEST_SUITE_P(Mkplaytable, TableLockTest, ::testing::ValuesIn(toolBinaries()),
                         binaryName);

}  // namespace
}  // namespace tvq::test
