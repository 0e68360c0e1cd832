/*
 * Checks names against the card's file-system rules. cardNameProblem gives a phrase for the first
 * problem found, and an empty string when there is none. cardNameKey folds ASCII capitals to lower
 * case. cardNameClashes groups names by that key and reports each name that shares a key, leaving
 * out names inside a folder already reported.
 */
#include <algorithm>
#include <array>
#include <map>

#include "tvq/TVQCardNames.h"

namespace tvq {
namespace {

constexpr std::string_view kForbidden = "<>:\"\\|?*";

// The names of devices in the card's file system, with or without an extension.
bool isDeviceName(std::string_view name) {
  // The stem ends at the first dot and is compared in lower case, so "CON.txt" and "Nul" both
  // match.
  const auto stem = cardNameKey(name.substr(0, name.find('.')));
  constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
  if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
  // Only a single digit from 1 to 9 is allowed: "com1" matches, but "com0" and "com10" do not.
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Whether the relative path `name` is `folder` or lies inside it.
bool isSameOrInside(std::string_view name, std::string_view folder) {
  // The slash check keeps "ab" from counting as inside "a".
  return name == folder ||
         (name.size() > folder.size() && name.starts_with(folder) && name[folder.size()] == '/');
}

std::string joined(const std::vector<std::string>& names, const std::string& leaving) {
  std::string text;
  for (const auto& name : names) {
    if (name != leaving) text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

}  // namespace

std::string cardNameProblem(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass this check, so UTF-8 names are allowed.
    if (byte < 0x20 || byte == 0x7F) return "holds a control character, which the card cannot hold";
    if (kForbidden.find(c) != std::string_view::npos) {
      return std::string("holds \"") + c + "\", which the card cannot hold";
    }
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    return "ends with a dot or a space, which the card drops";
  }
  if (isDeviceName(name)) return "is a device name on the card";
  return {};
}

std::string cardNameKey(std::string_view name) {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), [](char c) {
    // Only ASCII letters are folded, so "É" and "é" get different keys.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return key;
}

std::vector<TVQCardNameClash> cardNameClashes(const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::string>> byKey;
  for (const auto& name : names) byKey[cardNameKey(name)].push_back(name);
  std::vector<TVQCardNameClash> clashes;
  // A folder's key comes before the keys of what it holds.
  std::vector<std::string> clashing;
  for (const auto& [key, alike] : byKey) {
    if (alike.size() < 2) continue;
    for (const auto& name : alike) {
      // `clashing` holds only names from earlier keys, so members of one group never hide each
      // other. With "Docs", "docs", "Docs/x" and "docs/x", only the first two are reported.
      const bool inside = std::any_of(clashing.begin(), clashing.end(), [&](const auto& folder) {
        return isSameOrInside(name, folder);
      });
      if (!inside) {
        clashes.push_back({name, "differs from " + joined(alike, name) +
                                     " only in case; the card cannot keep them apart"});
      }
    }
    clashing.insert(clashing.end(), alike.begin(), alike.end());
  }
  return clashes;
}

}  // namespace tvq
