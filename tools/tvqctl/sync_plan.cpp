/*
 * Turns a local tree and the device's listing into an ordered list of steps. Planner first indexes
 * the local names and their card keys in sets. It then fills plan_ in up to four passes, whose
 * order is the order of the steps: folders to create, with deleteExtra the files and links to
 * delete, files to upload, and with deleteExtra the folders to remove. A name present on both
 * sides with a different kind becomes a conflict, and a folder in conflict blocks everything below
 * it.
 */
#include "sync_plan.h"

#include <algorithm>
#include <set>

#include "tvq/TVQCardNames.h"

namespace tvqctl {
namespace {

using tvq::TVQEntryKind;

// A proper path prefix: "a/b" is inside "a", but "ab" is not, and "a" is not inside itself.
bool isInside(const std::string& name, const std::string& folder) {
  return name.size() > folder.size() && name.starts_with(folder) && name[folder.size()] == '/';
}

bool isUnder(const std::string& name, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return isInside(name, folder); });
}

// What --delete removes: files and links (a link goes, not what it names).
bool isDeletable(TVQEntryKind kind) {
  return kind == TVQEntryKind::file || kind == TVQEntryKind::link;
}

class Planner {
 public:
  Planner(const LocalTree& local, const RemoteTree& remote) : local_(local), remote_(remote) {
    for (const auto& folder : local.folders) localFolders_.insert(folder);
    for (const auto& file : local.files) localFiles_.insert(file.name);
    // The card does not tell these apart from the local names.
    for (const auto& folder : local.folders) localKeys_.insert(tvq::cardNameKey(folder));
    for (const auto& file : local.files) localKeys_.insert(tvq::cardNameKey(file.name));
    for (const auto& rejected : local.rejected) localKeys_.insert(tvq::cardNameKey(rejected.name));
  }

  SyncPlan plan(bool deleteExtra) {
    // createFolders runs first because it fills blocked_, which uploadFiles reads.
    createFolders();
    if (deleteExtra) deleteExtras();
    uploadFiles();
    if (deleteExtra) removeFolders();
    return std::move(plan_);
  }

 private:
  const RemoteTree::Entry* remoteEntry(const std::string& name) const {
    auto it = remote_.entries.find(name);
    return it == remote_.entries.end() ? nullptr : &it->second;
  }

  void createFolders() {
    for (const auto& folder : local_.folders) {
      // Sorted order puts a folder before what it holds, so a blocked parent is known before its
      // children come.
      if (isUnder(folder, blocked_)) continue;
      const auto* entry = remoteEntry(folder);
      if (!entry) {
        plan_.steps.push_back({SyncAction::createFolder, folder, 0, {}, nullptr});
      } else if (entry->kind != TVQEntryKind::folder) {
        conflict(folder, "a folder here, but not on the device; left as it is");
        blocked_.push_back(folder);
      }
    }
  }

  void uploadFiles() {
    for (const auto& file : local_.files) {
      if (isUnder(file.name, blocked_)) continue;
      const auto* entry = remoteEntry(file.name);
      std::string reason;
      if (!entry) {
        reason = "new";
      } else if (entry->kind != TVQEntryKind::file) {
        conflict(file.name, "a file here, but not on the device; left as it is");
        continue;
      } else if (!entry->size) {
        reason = "size unknown";
      } else if (*entry->size != file.size) {
        reason = "size differs";
      } else {
        ++plan_.unchanged;
        continue;
      }
      // The step points into local_.files, so the local tree must outlive the plan.
      plan_.steps.push_back({SyncAction::upload, file.name, file.size, reason, &file});
    }
  }

  // What a local folder that could not be read holds is not known: the
  // device's side of it stays as it is.
  bool leftAlone(const std::string& name) const { return isUnder(name, local_.unreadable); }

  void deleteExtras() {
    // entries is a std::map, so deletions are planned in name order.
    for (const auto& [name, entry] : remote_.entries) {
      if (localFiles_.contains(name) || localFolders_.contains(name)) continue;
      if (leftAlone(name)) continue;
      if (localKeys_.contains(tvq::cardNameKey(name))) continue;
      if (isDeletable(entry.kind))
        plan_.steps.push_back({SyncAction::deleteFile, name, 0, {}, nullptr});
    }
  }

  // A folder that the local side lacks goes once everything in it has gone.
  void removeFolders() {
    std::vector<std::string> gone;
    // Deepest first: a name sorts after its folder, so backwards.
    for (auto it = remote_.entries.rbegin(); it != remote_.entries.rend(); ++it) {
      const auto& [name, entry] = *it;
      if (entry.kind != TVQEntryKind::folder || localFolders_.contains(name)) continue;
      if (leftAlone(name)) continue;
      if (localKeys_.contains(tvq::cardNameKey(name))) continue;
      if (localFiles_.contains(name)) continue;  // a conflict, told above
      // Otherwise the folder is listed as kept rather than failing the plan.
      if (emptiedBy(name, gone)) {
        plan_.steps.push_back({SyncAction::removeFolder, name, 0, {}, nullptr});
        gone.push_back(name);
      } else {
        plan_.keptFolders.push_back(name);
      }
    }
  }

  // Scans every entry for each folder. The folder counts as emptied only if everything below it,
  // at any depth, is a file, a link, or a folder already in gone. Example: "a" holds "a/x.ts" and
  // the folder "a/b", which holds only "a/b/y.ts". "a/b" goes first, then "a" finds x.ts deletable
  // and "a/b" in gone.
  bool emptiedBy(const std::string& folder, const std::vector<std::string>& gone) const {
    for (const auto& [name, entry] : remote_.entries) {
      if (!isInside(name, folder)) continue;
      const bool goes =
          isDeletable(entry.kind) || std::find(gone.begin(), gone.end(), name) != gone.end();
      if (!goes) return false;
    }
    return true;
  }

  void conflict(const std::string& name, std::string reason) {
    plan_.conflicts.emplace_back(name, std::move(reason));
  }

  const LocalTree& local_;
  const RemoteTree& remote_;
  std::set<std::string> localFolders_;
  std::set<std::string> localFiles_;
  std::set<std::string> localKeys_;
  std::vector<std::string> blocked_;
  SyncPlan plan_;
};

}  // namespace

// Sums upload sizes only; planned deletions are not subtracted.
std::uint64_t SyncPlan::uploadBytes() const {
  std::uint64_t bytes = 0;
  for (const auto& step : steps) {
    if (step.action == SyncAction::upload) bytes += step.size;
  }
  return bytes;
}

std::size_t SyncPlan::count(SyncAction action) const {
  return static_cast<std::size_t>(std::count_if(
      steps.begin(), steps.end(), [action](const SyncStep& s) { return s.action == action; }));
}

SyncPlan makeSyncPlan(const LocalTree& local, const RemoteTree& remote, bool deleteExtra) {
  return Planner(local, remote).plan(deleteExtra);
}

const char* actionKey(SyncAction action) {
  switch (action) {
    case SyncAction::createFolder:
      return "create-folder";
    case SyncAction::upload:
      return "upload";
    case SyncAction::deleteFile:
      return "delete";
    case SyncAction::removeFolder:
      return "remove-folder";
  }
  // Reached only by a value outside the four enumerators.
  return "";
}

}  // namespace tvqctl
