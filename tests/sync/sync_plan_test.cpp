/*
 * Checks the sync planner against small trees written as strings: remoteOf and localOf turn a
 * compact notation into the device and local trees, makeSyncPlan decides, and shown flattens the
 * plan into one line compared with an expected string. A table of cases covers new and resized
 * files, folder order, kind conflicts, deletion order and the two deletion guards. Further tests
 * cover an unreadable local folder, a temporary file that already holds part of an upload, and how
 * one folder listing is filtered into the remote tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tvq/TVQSyncPlan.h"

namespace tvq {
namespace {

// Entries written as the tests read best: "a.jpg=10" a file of 10 bytes,
// "a.jpg=?" one of unknown size, "album/" a folder, "link@" a link, "fifo!"
// something else; on the local side "!A.JPG" a name not sent.
TVQSyncRemoteTree remoteOf(const std::vector<std::string>& entries) {
  TVQSyncRemoteTree tree;
  for (const auto& entry : entries) {
    // The last character picks the kind and is cut from the name; folders, links and others carry
    // no size.
    if (entry.back() == '/') {
      tree.entries[entry.substr(0, entry.size() - 1)] = {TVQEntryKind::folder, {}};
    } else if (entry.back() == '@') {
      tree.entries[entry.substr(0, entry.size() - 1)] = {TVQEntryKind::link, {}};
    } else if (entry.back() == '!') {
      tree.entries[entry.substr(0, entry.size() - 1)] = {TVQEntryKind::other, {}};
    } else {
      // Any other entry is a file: the text after '=' is its size, and "?" leaves the size empty,
      // as "c.jpg=?" does in the first case.
      const auto equals = entry.find('=');
      const auto size = entry.substr(equals + 1);
      tree.entries[entry.substr(0, equals)] = {
          TVQEntryKind::file,
          size == "?" ? std::nullopt : std::optional<std::uint64_t>(std::stoull(size))};
    }
  }
  return tree;
}

TVQSyncLocalTree localOf(const std::vector<std::string>& entries) {
  TVQSyncLocalTree tree;
  for (const auto& entry : entries) {
    // A leading '!' is checked before the folder suffix, so "!X.JPG" becomes a refused name
    // "X.JPG" with the reason "not sent", not a file.
    if (entry.front() == '!') {
      tree.rejected.push_back({entry.substr(1), "not sent"});
    } else if (entry.back() == '/') {
      tree.folders.push_back(entry.substr(0, entry.size() - 1));
    } else {
      const auto equals = entry.find('=');
      const auto name = entry.substr(0, equals);
      // Each file gets a path under /local/ and the temporary name its upload would use, so
      // "big.mp4" gets ".tvq-big.mp4.part"; the temporaries test keys its remote entry by that
      // name.
      tree.files.push_back({name, "/local/" + name, std::stoull(entry.substr(equals + 1)),
                            ".tvq-" + name + ".part"});
    }
  }
  return tree;
}

// The plan in one line: its steps, then what it leaves and why.
std::string shown(const TVQSyncPlan& plan) {
  std::string text;
  for (const auto& step : plan.steps) {
    // Steps are joined by "; " in plan order, so each expected string also fixes the order the
    // planner chose.
    text += std::string(text.empty() ? "" : "; ") + syncActionName(step.action) + " " + step.name;
    if (!step.reason.empty()) text += " (" + step.reason + ")";
  }
  if (text.empty()) text = "nothing";
  // Conflicts, kept folders, a refused deletion and the unchanged count follow, each after " | ",
  // giving for example "nothing | 1 unchanged".
  for (const auto& conflict : plan.conflicts) text += " | conflict " + conflict.name;
  for (const auto& folder : plan.keptFolders) text += " | keeps " + folder;
  if (plan.deleteGuard == TVQSyncDeleteGuard::everyFile) text += " | refused: every file";
  if (plan.deleteGuard == TVQSyncDeleteGuard::moreThanMaxDelete) text += " | refused: max";
  return text + " | " + std::to_string(plan.unchanged) + " unchanged";
}

struct PlanCase {
  const char* what;
  std::vector<std::string> local;
  std::vector<std::string> remote;
  TVQSyncDeletion deletion;
  std::string expected;
};

TEST(SyncPlan, DecidesByNameSizeAndKindAndGuardsDeletions) {
  const TVQSyncDeletion keep{};
  // The braces set deletion on, no limit, and every file not allowed to go; the limit case uses
  // {true, 1, false} and the allowed case {true, std::nullopt, true}.
  const TVQSyncDeletion remove{true, std::nullopt, false};
  // In the first case a.jpg is absent on the device, b.jpg has 2 bytes against 20, c.jpg has an
  // unknown size and is sent anyway, and only d.jpg, 4 against 4, counts as unchanged.
  const std::vector<PlanCase> cases = {
      {"new, other size, unknown size, same size",
       {"a.jpg=1", "b.jpg=2", "c.jpg=3", "d.jpg=4"},
       {"b.jpg=20", "c.jpg=?", "d.jpg=4"},
       keep,
       "upload a.jpg (new); upload b.jpg (size differs); upload c.jpg (size unknown) | 1 "
       "unchanged"},
      {"folders before what they hold",
       {"album/", "album/deep/", "album/deep/x.jpg=1"},
       {},
       keep,
       "create-folder album; create-folder album/deep; upload album/deep/x.jpg (new) | 0 "
       "unchanged"},
      {"a file where a folder belongs, and a folder where a file belongs",
       {"album/", "album/x.jpg=1", "clip.mp4=5"},
       {"album=3", "clip.mp4/", "clip.mp4/old.jpg=1"},
       keep,
       "nothing | conflict album | conflict clip.mp4 | 0 unchanged"},
      {"a folder where a file belongs is left whole, also with deletion",
       {"clip.mp4=5"},
       {"clip.mp4/", "clip.mp4/old.jpg=1", "clip.mp4/deep/", "clip.mp4/deep/x.jpg=1", "x.jpg=1"},
       remove,
       "delete x.jpg | conflict clip.mp4 | 0 unchanged"},
      {"a link where a file belongs is left",
       {"a.jpg=1"},
       {"a.jpg@", "b.jpg=1"},
       remove,
       "delete b.jpg | conflict a.jpg | 0 unchanged"},
      {"extras stay without deletion",
       {"a.jpg=1"},
       {"a.jpg=1", "old.jpg=1", "gone/"},
       keep,
       "nothing | 1 unchanged"},
      {"deletion: files first, folders last and deepest first, one holding more kept",
       {"a.jpg=1"},
       {"a.jpg=1", "old.jpg=1", "gone/", "gone/deeper/", "gone/deeper/z.jpg=1", "odd/",
        "odd/fifo!"},
       remove,
       "delete gone/deeper/z.jpg; delete old.jpg; remove-folder gone/deeper; remove-folder gone | "
       "keeps odd | "
       "1 unchanged"},
      {"names the card takes for local ones, sent or not, are not deleted",
       {"a.jpg=1", "Album/", "!X.JPG"},
       {"A.JPG=1", "album/", "x.jpg=1"},
       remove,
       "create-folder Album; upload a.jpg (new) | 0 unchanged"},
      {"deleting every file is refused unless all is allowed",
       {},
       {"a.jpg=1", "b.jpg=1"},
       remove,
       "delete a.jpg; delete b.jpg | refused: every file | 0 unchanged"},
      {"... and allowed",
       {},
       {"a.jpg=1"},
       {true, std::nullopt, true},
       "delete a.jpg | 0 unchanged"},
      {"more than the limit is refused",
       {"k.jpg=1"},
       {"k.jpg=1", "a.jpg=1", "b.jpg=1"},
       {true, 1, false},
       "delete a.jpg; delete b.jpg | refused: max | 1 unchanged"},
  };
  for (const auto& c : cases) {
    // All cases share one expectation, so the trace names the case that failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown(makeSyncPlan(localOf(c.local), remoteOf(c.remote), c.deletion)), c.expected);
  }
}

TEST(SyncPlan, LeavesTheDeviceSideOfAnUnreadableFolderAlone) {
  auto local = localOf({"a.jpg=1", "locked/"});
  // Marking locked as unreadable keeps the plan from touching anything under it on the device,
  // though deletion is on and the local side lists nothing inside it; gone.jpg, outside it, is
  // still deleted, and before the upload.
  local.unreadable = {"locked"};
  const auto remote = remoteOf(
      {"gone.jpg=1", "locked/", "locked/old.jpg=1", "locked/deeper/", "locked/deeper/older.jpg=1"});
  EXPECT_EQ(shown(makeSyncPlan(local, remote, {true, std::nullopt, false})),
            "delete gone.jpg; upload a.jpg (new) | 0 unchanged");
}

TEST(SyncPlan, AnUploadKnowsWhatItsTemporaryFileHolds) {
  const auto local = localOf({"big.mp4=5000", "new.mp4=10"});
  auto remote = remoteOf({"big.mp4=1"});
  // The key is the temporary name localOf gave big.mp4, so its upload step reports 3000 bytes
  // held; new.mp4 has no temporary, so its held stays empty.
  remote.temporaries[".tvq-big.mp4.part"] = 3000;
  const auto plan = makeSyncPlan(local, remote, {});
  ASSERT_EQ(plan.steps.size(), 2u);
  EXPECT_EQ(plan.steps[0].held, std::optional<std::uint64_t>(3000));
  EXPECT_EQ(plan.steps[0].path, "/local/big.mp4");
  EXPECT_EQ(plan.steps[1].held, std::nullopt);
  // The total is the local sizes, 5000 + 10 = 5010, not lowered by the 3000 bytes already held.
  EXPECT_EQ(plan.uploadBytes(), 5010u);
}

TEST(SyncListing, KeepsOnlyNamesOfTheFolderAndSetsTemporariesApart) {
  const std::string temporary = ".tvq-0123456789abcdef.part";
  // Besides the three plain names, the listing holds "..", a name with a slash, one with a raw
  // byte above 0x7f, one with a control character, and a temporary; none of these reaches the
  // entries.
  const std::vector<TVQFileEntry> entries = {
      {"a.jpg", TVQEntryKind::file, 5, {}},    {"..", TVQEntryKind::folder, {}, {}},
      {"x/y", TVQEntryKind::file, 1, {}},      {"caf\xe9.jpg", TVQEntryKind::file, 1, {}},
      {"bell\a", TVQEntryKind::file, 1, {}},   {temporary, TVQEntryKind::file, 700, {}},
      {"album", TVQEntryKind::folder, {}, {}}, {"other", TVQEntryKind::folder, {}, {}},
  };
  const auto local = localOf({"show/album/"});
  TVQSyncRemoteTree tree;
  // Without deletion only folders the local side also has are returned for listing next:
  // show/album goes on, while show/other enters the tree but is not descended into.
  const auto next = addSyncListing(tree, "show", entries, local, false);
  EXPECT_EQ(next, std::vector<std::string>{"show/album"});
  std::vector<std::string> names;
  for (const auto& [name, entry] : tree.entries) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"show/a.jpg", "show/album", "show/other"}));
  // The temporary is kept out of the entries and stored apart with its size, under its full path.
  EXPECT_EQ(tree.temporaries.at("show/" + temporary), std::optional<std::uint64_t>(700));
  // With deletion, every folder is listed: what it holds may have to go.
  TVQSyncRemoteTree all;
  // With an empty parent the names carry no prefix.
  EXPECT_EQ(addSyncListing(all, "", entries, local, true),
            (std::vector<std::string>{"album", "other"}));
}

}  // namespace
}  // namespace tvq
