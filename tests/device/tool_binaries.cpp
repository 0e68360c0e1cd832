#include "tool_binaries.h"

namespace tvq::test {

std::vector<ToolBinary> toolBinaries() {
  std::vector<ToolBinary> binaries{{"native", "", MKPLAYTABLE_NATIVE}};
#if defined(MKPLAYTABLE_ARM) && defined(MKPLAYTABLE_EMULATOR)
  // The device's processor, so that no newer instruction slips into the build.
  binaries.push_back({"arm", MKPLAYTABLE_EMULATOR, MKPLAYTABLE_ARM, {"-cpu", "arm926"}});
#endif
  return binaries;
}

}  // namespace tvq::test
