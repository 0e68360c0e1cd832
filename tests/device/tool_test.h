#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tool_binaries.h"
#include "tool_sandbox.h"

namespace tvq::test {

// Runs each case against every build of the tool, each in a fresh sandbox.
class ToolTest : public ::testing::TestWithParam<ToolBinary> {
 protected:
  void SetUp() override {
    const std::string why = ToolSandbox::whyNoIsolation();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  const ToolBinary& binary() const { return GetParam(); }
};

inline std::string binaryName(const ::testing::TestParamInfo<ToolBinary>& info) {
  return info.param.name;
}

}  // namespace tvq::test
