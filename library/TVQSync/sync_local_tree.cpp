#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/text/utf8.h"
#include "tvq/TVQCardNames.h"
#include "tvq/TVQFileSession.h"
#include "tvq/TVQSyncLocalTree.h"

namespace tvq {
namespace {

namespace fs = std::filesystem;

// The device removes "._" entries (another system's metadata) from its card:
// sending them would only make every later sync send them again.
bool isMetadataEntry(const fs::path& path) { return path.filename().string().starts_with("._"); }

bool isWithin(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

bool isUnder(const std::string& name, const std::set<std::string>& folders) {
  for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    if (folders.contains(name.substr(0, slash))) return true;
  }
  return false;
}

// What keeps a name out of every request: requests carry UTF-8 texts.
std::string textProblem(const std::string& name) {
  if (!platform::isValidUtf8(name)) return "the name is not valid UTF-8";
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  return control ? "the name holds a control character" : "";
}

class TreeReader {
 public:
  TreeReader(const fs::path& root, bool followLinks) : root_(root), followLinks_(followLinks) {
    std::error_code ignored;
    canonicalRoot_ = fs::canonical(root, ignored);
  }

  std::variant<TVQSyncLocalTree, std::error_code> read() {
    std::error_code error;
    // The top folder must be readable; a folder below that is not is left out.
    fs::directory_iterator top(root_, error);
    if (error) return error;
    readFolder(root_, std::move(top));
    while (!pending_.empty()) {
      const fs::path folder = std::move(pending_.back());
      pending_.pop_back();
      fs::directory_iterator it(folder, error);
      if (error) {
        leaveUnread(folder, error);
        continue;
      }
      readFolder(folder, std::move(it));
    }
    rejectCaseTwins();
    std::sort(tree_.folders.begin(), tree_.folders.end());
    std::sort(tree_.files.begin(), tree_.files.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    std::sort(tree_.unreadable.begin(), tree_.unreadable.end());
    return std::move(tree_);
  }

 private:
  void readFolder(const fs::path& folder, fs::directory_iterator it) {
    std::error_code error;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      std::error_code ignored;
      if (take(*it) && it->is_directory(ignored) && !it->is_symlink(ignored)) {
        pending_.push_back(it->path());
      }
    }
    // Cut short: what was read goes, and the folder counts as unread.
    if (error) leaveUnread(folder, error);
  }

  // Like rsync: a folder that cannot be read is named and left out, and the
  // device's side of it is left alone; the rest goes on.
  void leaveUnread(const fs::path& folder, std::error_code error) {
    const std::string name = folder.lexically_relative(root_).generic_string();
    tree_.unreadable.push_back(name);
    skip(name, "cannot be read: " + error.message());
  }

  // Returns false when what a folder holds is to be left out with it.
  bool take(const fs::directory_entry& entry) {
    const fs::path& path = entry.path();
    const std::string name = path.lexically_relative(root_).generic_string();
    if (isMetadataEntry(path)) return skip(name, "the device removes \"._\" entries");
    const auto ownName = path.filename().string();
    if (auto problem = textProblem(ownName); !problem.empty()) return reject(name, problem);
    if (auto problem = cardNameProblem(ownName); !problem.empty()) return reject(name, problem);
    std::error_code ignored;
    if (entry.is_symlink(ignored)) return takeLink(name, path);
    if (entry.is_directory(ignored)) {
      tree_.folders.push_back(name);
      return true;
    }
    if (!entry.is_regular_file(ignored)) return skip(name, "not a file or folder");
    return takeFile(name, path);
  }

  bool takeLink(const std::string& name, const fs::path& path) {
    std::error_code error;
    const auto target = fs::canonical(path, error);
    if (error) return skip(name, "a link that leads nowhere");
    // A link to a folder could lead anywhere, even in a circle.
    if (fs::is_directory(target, error)) return skip(name, "a link to a folder");
    if (!followLinks_ && !isWithin(target, canonicalRoot_)) {
      tree_.skipped.push_back({name, "a link that leads out of the folder", true});
      return false;
    }
    if (!fs::is_regular_file(target, error)) return skip(name, "not a file or folder");
    return takeFile(name, path);
  }

  bool takeFile(const std::string& name, const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || ::access(path.c_str(), R_OK) != 0) return skip(name, "cannot be read");
    tree_.files.push_back({name, path.string(), static_cast<std::uint64_t>(size),
                           TVQFileSession::temporaryNameFor(path.string(), name)});
    return true;
  }

  bool skip(const std::string& name, std::string reason) {
    tree_.skipped.push_back({name, std::move(reason)});
    return false;
  }

  bool reject(const std::string& name, std::string reason) {
    tree_.rejected.push_back({name, std::move(reason)});
    return false;
  }

  // The card would take two names that differ only in case for one: neither is
  // sent, nor anything in such a folder.
  void rejectCaseTwins() {
    std::vector<std::string> names = tree_.folders;
    for (const auto& file : tree_.files) names.push_back(file.name);
    std::set<std::string> clashing;
    for (auto& clash : cardNameClashes(names)) {
      clashing.insert(clash.name);
      tree_.rejected.push_back({std::move(clash.name), std::move(clash.problem)});
    }
    if (clashing.empty()) return;
    const auto gone = [&](const std::string& name) {
      return clashing.contains(name) || isUnder(name, clashing);
    };
    std::erase_if(tree_.folders, gone);
    std::erase_if(tree_.files, [&](const TVQSyncLocalFile& file) { return gone(file.name); });
  }

  const fs::path root_;
  const bool followLinks_;
  fs::path canonicalRoot_;
  TVQSyncLocalTree tree_;
  // Folders found and not yet read.
  std::vector<fs::path> pending_;
};

}  // namespace

std::variant<TVQSyncLocalTree, std::error_code> readSyncLocalTree(const std::string& root,
                                                                  bool followLinks) {
  std::error_code error;
  if (!fs::is_directory(root, error)) return std::make_error_code(std::errc::not_a_directory);
  return TreeReader(root, followLinks).read();
}

}  // namespace tvq
