/*
 * Checks one path component against what a FAT or exFAT card refuses or alters: control
 * characters, the reserved punctuation in kForbidden, a trailing dot or space, and device names.
 * The first problem found is returned as a phrase meant to follow the name, and an empty text
 * means the name passes. Device names are compared through cardNameKey, so "CON.txt" and "con"
 * both match.
 */
#include "card_names.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tvqctl {
namespace {

constexpr std::string_view kForbidden = "<>:\"\\|?*";

// The names of devices in the card's file system, with or without an extension.
bool isDeviceName(std::string_view name) {
  // The stem is everything before the first dot; with no dot, find gives npos and substr keeps the
  // whole name, so "lpt3.log" and "LPT3" both give "lpt3".
  const auto stem = cardNameKey(name.substr(0, name.find('.')));
  constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
  if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
  // Only a single digit from 1 to 9 counts, so "com0" and "com10" pass.
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string cardNameProblem(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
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
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return key;
}

}  // namespace tvqctl
