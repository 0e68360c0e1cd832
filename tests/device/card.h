#pragma once

#include <string>
#include <vector>

namespace tvq::test {

// One entry of a card folder; a name with "/" lies in a subfolder.
struct CardEntry {
  enum Kind { kFile, kFolder, kLink };
  Kind kind;
  std::string name;
  std::string linkTarget = {};
};

void makeCard(const std::string& folder, const std::vector<CardEntry>& entries);

// A card with `count` pictures whose table is larger than any stream buffer.
std::vector<CardEntry> largeCard(int count, const std::string& prefix);

}  // namespace tvq::test
