#pragma once

#include <string>
#include <string_view>

namespace tvqctl {

// What keeps one name (a single path component) off the device's card, whose
// file system is FAT or exFAT; an empty text when the card can hold it.
std::string cardNameProblem(std::string_view name);

// The form under which the card tells names apart: it ignores the case of
// letters (here only ASCII letters are folded).
std::string cardNameKey(std::string_view name);

}  // namespace tvqctl
