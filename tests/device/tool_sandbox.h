#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "tool_binaries.h"

namespace tvq::test {

enum class CardState { kFolder, kMissing };

struct RunOptions {
  mode_t umask = 022;
  CardState card = CardState::kFolder;
  std::string cardFolder = {};  // empty: the sandbox's own card folder
  bool tmpReadOnly = false;
  bool asNobody = false;  // gives up root's right to bypass permissions
};

struct RunResult {
  int exitStatus = -1;  // -1 unless the tool exited normally
  std::string standardOutput;
  std::string standardError;
};

struct RunningTool {
  pid_t pid = -1;
  std::string outputPath;
  std::string errorPath;
};

// A temporary card folder and a temporary /tmp. The tool runs unchanged in a
// private mount namespace where they are mounted over /mnt/sdcard and /tmp, so
// its fixed paths never reach the machine's own folders.
class ToolSandbox {
 public:
  ToolSandbox();
  ~ToolSandbox();
  ToolSandbox(const ToolSandbox&) = delete;
  ToolSandbox& operator=(const ToolSandbox&) = delete;

  // Empty when this process may build the namespace, otherwise why not.
  static std::string whyNoIsolation();

  const std::string& root() const { return root_; }
  const std::string& card() const { return card_; }
  const std::string& startFolder() const { return start_; }
  std::string tablePath() const { return tmp_ + "/playtable"; }
  std::string tmpPath(const std::string& name) const { return tmp_ + "/" + name; }

  RunResult run(const ToolBinary& binary, const RunOptions& options = {});
  RunningTool start(const ToolBinary& binary, const RunOptions& options = {});
  // Kills the tool and fails the test when it does not end by the deadline.
  RunResult wait(const RunningTool& tool,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  std::string root_;
  std::string card_;
  std::string tmp_;
  std::string start_;
  int runs_ = 0;
};

// Test helpers for building a card; paths are absolute.
void writeFile(const std::string& path, const std::string& content = "");
std::string readFile(const std::string& path);
bool exists(const std::string& path);

}  // namespace tvq::test
