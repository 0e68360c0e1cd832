#include <algorithm>

#include "platform/text/utf8.h"
#include "tvq/TVQFileSession.h"
#include "tvq/TVQSyncRemoteTree.h"

namespace tvq {
namespace {

// A listed name is one entry of its folder: never a path that leads out of it,
// nor a text that a request could not carry back.
bool isEntryName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return false;
  }
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  return !control && platform::isValidUtf8(name);
}

}  // namespace

std::vector<std::string> addSyncListing(TVQSyncRemoteTree& tree, const std::string& folder,
                                        const std::vector<TVQFileEntry>& entries,
                                        const TVQSyncLocalTree& local, bool deleteExtra) {
  std::vector<std::string> next;
  for (const auto& entry : entries) {
    if (!isEntryName(entry.name)) continue;
    const std::string name = folder.empty() ? entry.name : folder + "/" + entry.name;
    // What an interrupted upload left; it is no file of the folder's own.
    if (entry.kind == TVQEntryKind::file && TVQFileSession::isTemporaryName(entry.name)) {
      tree.temporaries[name] = entry.size;
      continue;
    }
    tree.entries[name] = {entry.kind, entry.size};
    const bool wanted =
        deleteExtra || std::binary_search(local.folders.begin(), local.folders.end(), name);
    if (entry.kind == TVQEntryKind::folder && wanted) next.push_back(name);
  }
  return next;
}

}  // namespace tvq
