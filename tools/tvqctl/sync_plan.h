#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sync_local_tree.h"
#include "tvq/TVQCompletion.h"

namespace tvqctl {

// What the device's folder holds, by name relative to the folder synced, as
// its listings told it.
struct RemoteTree {
  struct Entry {
    tvq::TVQEntryKind kind = tvq::TVQEntryKind::other;
    std::optional<std::uint64_t> size;
  };
  std::map<std::string, Entry> entries;
  // Temporary files of uploads that were cut short, with their sizes where
  // listed; not among the entries.
  std::map<std::string, std::optional<std::uint64_t>> temporaries;
  // The folder synced is not there yet.
  bool missing = false;
};

enum class SyncAction { createFolder, upload, deleteFile, removeFolder };

struct SyncStep {
  SyncAction action;
  std::string name;  // relative to the folder synced
  std::uint64_t size = 0;
  std::string reason;  // why an upload is needed
  const LocalFile* local = nullptr;
};

// The steps in the order they run: folders are created before what goes into
// them, files deleted before those uploaded, so that a full card makes room
// first, and folders removed last, the deepest first.
struct SyncPlan {
  std::vector<SyncStep> steps;
  std::size_t unchanged = 0;
  // Names the run cannot make match, each with the reason; left as they are.
  std::vector<std::pair<std::string, std::string>> conflicts;
  // Remote folders that --delete leaves because they keep something.
  std::vector<std::string> keptFolders;

  std::uint64_t uploadBytes() const;
  std::size_t count(SyncAction action) const;
};

// Compares the trees by name and size; with `deleteExtra`, what the device
// holds and the local folder does not is deleted.
SyncPlan makeSyncPlan(const LocalTree& local, const RemoteTree& remote, bool deleteExtra);

// Names of actions as the output shows them.
const char* actionKey(SyncAction action);

}  // namespace tvqctl
