#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tvq::test {

// One build of mkplaytable and how to start it: the device build runs under a
// user-mode emulator, so every test case runs against both builds.
struct ToolBinary {
  std::string name;
  std::string launcher;  // empty when the binary runs directly
  std::string path;
  std::vector<std::string> launcherOptions = {};
};

std::vector<ToolBinary> toolBinaries();

inline void PrintTo(const ToolBinary& binary, std::ostream* out) { *out << binary.name; }

}  // namespace tvq::test
