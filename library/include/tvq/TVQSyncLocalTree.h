#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "tvq/TVQExport.h"

namespace tvq {

// A file that a sync may send.
struct TVQSyncLocalFile {
  std::string name;  // relative to the folder synced, parts joined by "/"
  std::string path;  // where it is read from
  std::uint64_t size = 0;
  // The temporary file (TVQFileSession::temporaryNameFor), named as `name` is,
  // that an upload of it uses and leaves when cut short.
  std::string temporary;
};

// An entry that a sync leaves out, and why.
struct TVQSyncLeftOut {
  std::string name;
  std::string reason;
  // A link that leads out of the folder: sent when links are followed.
  bool leadsOut = false;
};

// What a local folder holds, by name relative to it, sorted by name so that
// every folder comes before what it holds.
struct TVQSyncLocalTree {
  std::vector<std::string> folders;
  std::vector<TVQSyncLocalFile> files;
  // Entries left out on purpose, such as links that lead out of the folder.
  std::vector<TVQSyncLeftOut> skipped;
  // Entries the card cannot hold or cannot tell apart (TVQCardNames.h), or
  // whose names are not UTF-8: never sent, and the sync fails while there are any.
  std::vector<TVQSyncLeftOut> rejected;
  // Folders below the top that could not be read, or not to their end (also
  // among the skipped, with the reason): what the device holds in them is left
  // alone, and the sync fails.
  std::vector<std::string> unreadable;
};

// Reads the whole tree below `root`. A link to a file inside `root` counts as
// that file; one that leads out of `root` only with `followLinks`; links to
// folders are left out. Returns the error instead when `root` is no folder
// (std::errc::not_a_directory) or cannot be read.
TVQ_EXPORT std::variant<TVQSyncLocalTree, std::error_code> readSyncLocalTree(
    const std::string& root, bool followLinks);

}  // namespace tvq
