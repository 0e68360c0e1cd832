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

// What a local folder holds, by name relative to it, sorted by name so that
// every folder comes before what it holds.
struct LocalTree {
  std::vector<std::string> folders;
  std::vector<LocalFile> files;
  // Entries left out, each with the reason, for the user to see.
  std::vector<std::string> skipped;
};

// Reads the whole tree below `root`; returns what is wrong with it instead
// when a name could not reach the device or a file cannot be read.
std::variant<LocalTree, std::string> readLocalTree(const std::filesystem::path& root);

}  // namespace tvqctl
