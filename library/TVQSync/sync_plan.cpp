#include <algorithm>
#include <set>

#include "tvq/TVQCardNames.h"
#include "tvq/TVQSyncPlan.h"

namespace tvq {
namespace {

bool isInside(const std::string& name, const std::string& folder) {
  return name.size() > folder.size() && name.starts_with(folder) && name[folder.size()] == '/';
}

bool isUnder(const std::string& name, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return isInside(name, folder); });
}

// What deletion removes: files and links (a link goes, not what it names).
bool isDeletable(TVQEntryKind kind) {
  return kind == TVQEntryKind::file || kind == TVQEntryKind::link;
}

class Planner {
 public:
  Planner(const TVQSyncLocalTree& local, const TVQSyncRemoteTree& remote)
      : local_(local), remote_(remote) {
    for (const auto& folder : local.folders) localFolders_.insert(folder);
    for (const auto& file : local.files) localFiles_.insert(file.name);
    // The card does not tell these apart from the local names.
    for (const auto& folder : local.folders) localKeys_.insert(cardNameKey(folder));
    for (const auto& file : local.files) localKeys_.insert(cardNameKey(file.name));
    for (const auto& rejected : local.rejected) localKeys_.insert(cardNameKey(rejected.name));
  }

  TVQSyncPlan plan(const TVQSyncDeletion& deletion) {
    createFolders();
    if (deletion.deleteExtra) deleteExtras();
    uploadFiles();
    if (deletion.deleteExtra) removeFolders();
    plan_.deleteGuard = guard(deletion);
    return std::move(plan_);
  }

 private:
  const TVQSyncRemoteTree::Entry* remoteEntry(const std::string& name) const {
    auto it = remote_.entries.find(name);
    return it == remote_.entries.end() ? nullptr : &it->second;
  }

  void createFolders() {
    for (const auto& folder : local_.folders) {
      if (isUnder(folder, blocked_)) continue;
      const auto* entry = remoteEntry(folder);
      if (!entry) {
        plan_.steps.push_back({TVQSyncAction::createFolder, folder, 0, {}, {}, {}});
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
      plan_.steps.push_back(
          {TVQSyncAction::upload, file.name, file.size, reason, file.path, held(file)});
    }
  }

  // What the temporary file that an earlier sync left of this upload holds.
  std::optional<std::uint64_t> held(const TVQSyncLocalFile& file) const {
    const auto it = remote_.temporaries.find(file.temporary);
    return file.temporary.empty() || it == remote_.temporaries.end() ? std::nullopt : it->second;
  }

  // What a local folder that could not be read holds is not known: the
  // device's side of it stays as it is.
  bool leftAlone(const std::string& name) const { return isUnder(name, local_.unreadable); }

  // A device folder where the local side has a file is a conflict that is
  // reported as left as it is: what it holds stays too.
  bool insideAConflict(const std::string& name) const {
    for (auto slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      if (localFiles_.contains(name.substr(0, slash))) return true;
    }
    return false;
  }

  void deleteExtras() {
    for (const auto& [name, entry] : remote_.entries) {
      if (localFiles_.contains(name) || localFolders_.contains(name)) continue;
      if (leftAlone(name) || insideAConflict(name)) continue;
      if (localKeys_.contains(cardNameKey(name))) continue;
      if (isDeletable(entry.kind))
        plan_.steps.push_back({TVQSyncAction::deleteFile, name, 0, {}, {}, {}});
    }
  }

  // A folder that the local side lacks goes once everything in it has gone.
  void removeFolders() {
    std::vector<std::string> gone;
    // Deepest first: a name sorts after its folder, so backwards.
    for (auto it = remote_.entries.rbegin(); it != remote_.entries.rend(); ++it) {
      const auto& [name, entry] = *it;
      if (entry.kind != TVQEntryKind::folder || localFolders_.contains(name)) continue;
      if (leftAlone(name) || insideAConflict(name)) continue;
      if (localKeys_.contains(cardNameKey(name))) continue;
      if (localFiles_.contains(name)) continue;  // a conflict, told above
      if (emptiedBy(name, gone)) {
        plan_.steps.push_back({TVQSyncAction::removeFolder, name, 0, {}, {}, {}});
        gone.push_back(name);
      } else {
        plan_.keptFolders.push_back(name);
      }
    }
  }

  bool emptiedBy(const std::string& folder, const std::vector<std::string>& gone) const {
    for (const auto& [name, entry] : remote_.entries) {
      if (!isInside(name, folder)) continue;
      const bool goes =
          isDeletable(entry.kind) || std::find(gone.begin(), gone.end(), name) != gone.end();
      if (!goes) return false;
    }
    return true;
  }

  // Deleting every file of the folder, or more than the limit, is most often a
  // wrong or unmounted local folder.
  TVQSyncDeleteGuard guard(const TVQSyncDeletion& deletion) const {
    const auto deletions = plan_.count(TVQSyncAction::deleteFile);
    if (deletions == 0 || deletion.deleteAll) return TVQSyncDeleteGuard::allowed;
    const auto remoteFiles =
        std::count_if(remote_.entries.begin(), remote_.entries.end(),
                      [](const auto& e) { return isDeletable(e.second.kind); });
    if (deletions == static_cast<std::size_t>(remoteFiles)) return TVQSyncDeleteGuard::everyFile;
    if (deletion.maxDelete && deletions > *deletion.maxDelete) {
      return TVQSyncDeleteGuard::moreThanMaxDelete;
    }
    return TVQSyncDeleteGuard::allowed;
  }

  void conflict(const std::string& name, std::string reason) {
    plan_.conflicts.push_back({name, std::move(reason)});
  }

  const TVQSyncLocalTree& local_;
  const TVQSyncRemoteTree& remote_;
  std::set<std::string> localFolders_;
  std::set<std::string> localFiles_;
  std::set<std::string> localKeys_;
  std::vector<std::string> blocked_;
  TVQSyncPlan plan_;
};

}  // namespace

std::uint64_t TVQSyncPlan::uploadBytes() const {
  std::uint64_t bytes = 0;
  for (const auto& step : steps) {
    if (step.action == TVQSyncAction::upload) bytes += step.size;
  }
  return bytes;
}

std::size_t TVQSyncPlan::count(TVQSyncAction action) const {
  return static_cast<std::size_t>(std::count_if(
      steps.begin(), steps.end(), [action](const TVQSyncStep& s) { return s.action == action; }));
}

const char* syncActionName(TVQSyncAction action) {
  switch (action) {
    case TVQSyncAction::createFolder:
      return "create-folder";
    case TVQSyncAction::upload:
      return "upload";
    case TVQSyncAction::deleteFile:
      return "delete";
    case TVQSyncAction::removeFolder:
      return "remove-folder";
  }
  return "";
}

TVQSyncPlan makeSyncPlan(const TVQSyncLocalTree& local, const TVQSyncRemoteTree& remote,
                         const TVQSyncDeletion& deletion) {
  return Planner(local, remote).plan(deletion);
}

}  // namespace tvq
