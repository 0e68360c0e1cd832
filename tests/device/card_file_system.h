#pragma once

#include <string>

#include "tool_sandbox.h"

namespace tvq::test {

// A fresh file system mounted over a sandbox's card folder, so the tool meets
// what another kind of card gives it. The mount lives in a private mount
// namespace of the test process and is gone when the object is; declare it
// after the sandbox.
class CardFileSystem {
 public:
  enum Kind {
    kSandboxDefault,    // nothing mounted: the card folder as it is
    kTmpfs,             // directory entries carry the type
    kExt2WithoutTypes,  // directory entries carry no type (DT_UNKNOWN)
  };

  CardFileSystem(Kind kind, const ToolSandbox& sandbox);
  ~CardFileSystem();
  CardFileSystem(const CardFileSystem&) = delete;
  CardFileSystem& operator=(const CardFileSystem&) = delete;

  // Empty when mounted (or nothing was asked for), otherwise why not.
  const std::string& whyNotMounted() const { return whyNot_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string whyNot_;
};

const char* kindName(CardFileSystem::Kind kind);

}  // namespace tvq::test
