#include "tool_binaries.h"

namespace tvq::test {

std::vector<ToolBinary> toolBinaries() {
  std::vector<ToolBinary> binaries{{"native", "", MKPLAYTABLE_NATIVE}};
#if defined(MKPLAYTABLE_ARM) && defined(MKPLAYTABLE_EMULATOR)
  binaries.push_back({"arm", MKPLAYTABLE_EMULATOR, MKPLAYTABLE_ARM});
#endif
  return binaries;
}

}  // namespace tvq::test
