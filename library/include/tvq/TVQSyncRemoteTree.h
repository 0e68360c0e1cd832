#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tvq/TVQCompletion.h"
#include "tvq/TVQExport.h"
#include "tvq/TVQSyncLocalTree.h"

namespace tvq {

// What the device's folder holds, by name relative to the folder synced, as
// its listings told it.
struct TVQSyncRemoteTree {
  struct Entry {
    TVQEntryKind kind = TVQEntryKind::other;
    std::optional<std::uint64_t> size;
  };
  std::map<std::string, Entry> entries;
  // Temporary files of uploads that were cut short, with their sizes where
  // listed; not among the entries.
  std::map<std::string, std::optional<std::uint64_t>> temporaries;
  // The folder synced is not there yet.
  bool missing = false;
};

// Adds the listing of `folder` ("" for the folder synced) to `tree`. Returns
// the folders in it that the sync must list too: those the local side holds,
// or, with `deleteExtra`, every one. Names that no entry of one folder can
// have ("..", a "/", not UTF-8, control characters) are passed over.
TVQ_EXPORT std::vector<std::string> addSyncListing(TVQSyncRemoteTree& tree,
                                                   const std::string& folder,
                                                   const std::vector<TVQFileEntry>& entries,
                                                   const TVQSyncLocalTree& local, bool deleteExtra);

}  // namespace tvq
