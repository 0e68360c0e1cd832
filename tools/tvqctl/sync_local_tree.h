#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace tvqctl {

struct LocalFile {
  std::string name;  // relative to the folder synced, parts joined by "/"
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// An entry that the run leaves out, and why.
struct LeftOut {
  std::string name;
  std::string reason;
};

// What a local folder holds, by name relative to it, sorted by name so that
// every folder comes before what it holds.
struct LocalTree {
  std::vector<std::string> folders;
  std::vector<LocalFile> files;
  // Entries left out on purpose, such as links that lead out of the folder.
  std::vector<LeftOut> skipped;
  // Entries the card cannot hold or cannot tell apart: never sent, and the run
  // fails while there are any.
  std::vector<LeftOut> rejected;
  // Folders (among the folders) that could not be read, or not to their end:
  // what the device holds in them is left alone, and the run fails.
  std::vector<std::string> unreadable;
};

// Reads the whole tree below `root`. A link to a file inside `root` counts as
// that file; one that leads out of `root` only with `followLinks`; links to
// folders are left out. A folder below `root` that cannot be read is left out
// and told. Returns what is wrong instead when `root` itself cannot be read.
std::variant<LocalTree, std::string> readLocalTree(const std::filesystem::path& root,
                                                   bool followLinks);

}  // namespace tvqctl
