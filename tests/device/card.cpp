/*
 * Builds a test card folder from a list of entries, writing files with one byte, folders and
 * symbolic links, and creating parent folders so that names containing '/' land in subfolders.
 * largeCard makes a list of numbered picture files for one call to makeCard.
 */
#include "card.h"

#include <filesystem>

#include "tool_sandbox.h"

namespace tvq::test {

void makeCard(const std::string& folder, const std::vector<CardEntry>& entries) {
  for (const auto& entry : entries) {
    const std::filesystem::path path = folder + "/" + entry.name;
    std::filesystem::create_directories(path.parent_path());
    switch (entry.kind) {
      case CardEntry::kFile:
        writeFile(path, "x");
        break;
      case CardEntry::kFolder:
        std::filesystem::create_directory(path);
        break;
      case CardEntry::kLink:
        // The link is made as given; its target need not exist.
        std::filesystem::create_symlink(entry.linkTarget, path);
        break;
    }
  }
}

std::vector<CardEntry> largeCard(int count, const std::string& prefix) {
  std::vector<CardEntry> entries;
  for (int i = 0; i < count; ++i) {
    // Numbers start at 100000, so names keep six digits for counts up to 900000 and name order
    // matches number order; count 2 with prefix "p" gives p100000.jpg and p100001.jpg.
    entries.push_back({CardEntry::kFile, prefix + std::to_string(100000 + i) + ".jpg"});
  }
  return entries;
}

}  // namespace tvq::test
