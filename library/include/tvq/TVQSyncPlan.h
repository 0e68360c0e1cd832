#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvq/TVQExport.h"
#include "tvq/TVQSyncLocalTree.h"
#include "tvq/TVQSyncRemoteTree.h"

namespace tvq {

enum class TVQSyncAction { createFolder, upload, deleteFile, removeFolder };

// "create-folder", "upload", "delete" or "remove-folder", as reports name them.
TVQ_EXPORT const char* syncActionName(TVQSyncAction action);

struct TVQSyncStep {
  TVQSyncAction action = TVQSyncAction::upload;
  std::string name;  // relative to the folder synced
  // An upload's: the file's size, why it goes ("new", "size differs", "size
  // unknown"), where it is read from, and what the temporary file an earlier
  // run left of it holds, where the listing told.
  std::uint64_t size = 0;
  std::string reason;
  std::string path;
  std::optional<std::uint64_t> held;
};

// What deleting with a sync is allowed: by default nothing; with
// `deleteExtra`, what the device holds and the local folder does not, unless
// that is every file of the device's folder or more than `maxDelete` files
// (most often a wrong or unmounted local folder), which only `deleteAll` allows.
struct TVQSyncDeletion {
  bool deleteExtra = false;
  std::optional<std::size_t> maxDelete;
  bool deleteAll = false;
};

// Why the deletions of a plan are not to be done.
enum class TVQSyncDeleteGuard { allowed, everyFile, moreThanMaxDelete };

// The steps in the order they run: folders are created before what goes into
// them, files deleted before those uploaded, so that a full card makes room
// first, and folders removed last, the deepest first.
struct TVQSyncPlan {
  std::vector<TVQSyncStep> steps;
  std::size_t unchanged = 0;
  // Names the sync cannot make match, each with the reason; left as they are.
  std::vector<TVQSyncLeftOut> conflicts;
  // Remote folders that deletion leaves because they keep something other than files.
  std::vector<std::string> keptFolders;
  // When not `allowed`, none of the steps are to be run.
  TVQSyncDeleteGuard deleteGuard = TVQSyncDeleteGuard::allowed;

  TVQ_EXPORT std::uint64_t uploadBytes() const;
  TVQ_EXPORT std::size_t count(TVQSyncAction action) const;
};

// Compares the trees by name and size: what to create and upload and, as
// `deletion` allows, what to delete. Reads nothing but its arguments.
TVQ_EXPORT TVQSyncPlan makeSyncPlan(const TVQSyncLocalTree& local, const TVQSyncRemoteTree& remote,
                                    const TVQSyncDeletion& deletion);

}  // namespace tvq
