#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tvq/TVQExport.h"

namespace tvq {

// The names that the device's card can hold. Its file system is FAT or exFAT:
// some names it refuses, and it tells names apart without regard to case. A tool
// that sends a folder checks names with these before it sends anything, so that
// a name the card cannot hold is told by name instead of failing on the device.

// What keeps one name (a single path component) off the card: a control
// character or one of < > : " \ | ? *, a dot or a space at its end (which the
// card drops), or a device name such as "CON" or "lpt1.jpg". An empty text when
// the card can hold it.
TVQ_EXPORT std::string cardNameProblem(std::string_view name);

// The form under which the card tells names apart: ASCII letters in lower case.
TVQ_EXPORT std::string cardNameKey(std::string_view name);

// A name that the card could not keep apart from another, and why.
struct TVQCardNameClash {
  std::string name;
  // "differs from A.jpg only in case; the card cannot keep them apart"
  std::string problem;
};

// Of the relative paths of one tree ("album", "album/a.jpg", "Album"), those that
// the card could not keep apart from another of them, in the order of their
// cardNameKey and, within one key, the order given. A name inside such a folder
// is not listed: it goes with its folder, and nothing of the folder can be sent.
TVQ_EXPORT std::vector<TVQCardNameClash> cardNameClashes(const std::vector<std::string>& names);

}  // namespace tvq
