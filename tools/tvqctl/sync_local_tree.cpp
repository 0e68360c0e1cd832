#include "sync_local_tree.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "value_checks.h"

namespace tvqctl {
namespace {

namespace fs = std::filesystem;

// The device removes "._" entries (another system's metadata) from its card:
// sending them would only make every later run send them again.
bool isMetadataEntry(const fs::path& path) { return path.filename().string().starts_with("._"); }

}  // namespace

std::variant<LocalTree, std::string> readLocalTree(const fs::path& root) {
  std::error_code error;
  if (!fs::is_directory(root, error)) return root.string() + " is not a folder";
  LocalTree tree;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    const std::string name = path.lexically_relative(root).generic_string();
    if (isMetadataEntry(path)) {
      if (std::error_code ignored; it->is_directory(ignored)) it.disable_recursion_pending();
      tree.skipped.push_back(name + ": the device removes \"._\" entries");
      continue;
    }
    if (auto problem = checkRemoteName("the local name \"" + name + "\"", name); !problem.empty()) {
      return problem;
    }
    // Links are followed to files; a link to a folder could lead anywhere, even in a circle.
    std::error_code ignored;
    const bool link = it->is_symlink(ignored);
    if (it->is_directory(ignored) && !link) {
      tree.folders.push_back(name);
    } else if (it->is_regular_file(ignored)) {
      std::error_code sizeError;
      const auto size = fs::file_size(path, sizeError);
      if (sizeError || ::access(path.c_str(), R_OK) != 0) return "cannot read " + path.string();
      tree.files.push_back({name, path, static_cast<std::uint64_t>(size)});
    } else {
      if (link && it->is_directory(ignored)) it.disable_recursion_pending();
      tree.skipped.push_back(name + ": not a file or folder");
    }
  }
  if (error) return "cannot read " + root.string() + ": " + error.message();
  std::sort(tree.folders.begin(), tree.folders.end());
  std::sort(tree.files.begin(), tree.files.end(),
            [](const LocalFile& a, const LocalFile& b) { return a.name < b.name; });
  return tree;
}

}  // namespace tvqctl
