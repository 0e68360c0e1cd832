/*
 * Runs the tool as a forked child in a private mount namespace. There /mnt/sdcard is bound to the
 * sandbox's card folder and /tmp to its tmp folder, so the tool's fixed paths land in a throw-away
 * folder. start builds a ChildPlan before fork: output files, an executable descriptor and argv.
 * The child applies the plan step by step, and wait collects the status and captured output
 * through a pidfd with a timeout. A failed set-up step exits with 230 plus its number, which wait
 * reports as a failure.
 */
#include "tool_sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tvq::test {
namespace {

constexpr uid_t kNobody = 65534;
// Exit statuses the tool never uses (it ends with 0 or 255), so a failed
// set-up cannot pass for a run.
constexpr int kSetupFailedBase = 230;
// This is the number of failSetup steps in runChild, so the set-up statuses run from 231 to 241.
constexpr int kSetupSteps = 11;

// Everything the child needs, ready before the fork: after it only
// async-signal-safe calls are allowed.
struct ChildPlan {
  const char* start;
  const char* card;  // null: no /mnt/sdcard
  const char* tmp;
  bool tmpReadOnly;
  bool asNobody;
  mode_t fileModeMask;
  int output;
  int error;
  // The program, opened before the mounts: its path may lie under the /tmp
  // that they cover. Run directly, or named through /proc by the emulator.
  int executable;
  bool throughLauncher;
  // The pointers refer to strings owned by start's frame, which the forked child copies intact.
  std::vector<char*> argv;
};

// _exit skips atexit handlers and the flushing of stdio buffers copied from the parent.
[[noreturn]] void failSetup(int step) { _exit(kSetupFailedBase + step); }

[[noreturn]] void runChild(const ChildPlan& plan) {
  // The working directory is taken first: the mounts below may hide its path.
  if (chdir(plan.start) != 0) failSetup(1);
  if (unshare(CLONE_NEWNS) != 0) failSetup(2);
  // Making every mount private keeps the mounts below from propagating back to the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) failSetup(3);
  // A fresh /mnt makes room for the mount point without touching the real one.
  if (mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755") != 0) failSetup(4);
  if (plan.card != nullptr) {
    if (mkdir("/mnt/sdcard", 0755) != 0) failSetup(5);
    if (mount(plan.card, "/mnt/sdcard", nullptr, MS_BIND, nullptr) != 0) failSetup(6);
  }
  if (mount(plan.tmp, "/tmp", nullptr, MS_BIND, nullptr) != 0) failSetup(7);
  // A bind cannot be made read-only in the same call, so it is remounted with MS_RDONLY.
  if (plan.tmpReadOnly &&
      mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    failSetup(8);
  }
  // Groups and gid are dropped before the uid, because after setuid the process may no longer
  // change them.
  if (plan.asNobody &&
      (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    failSetup(9);
  }
  umask(plan.fileModeMask);
  const int input = open("/dev/null", O_RDONLY);
  if (input < 0 || dup2(input, 0) < 0 || dup2(plan.output, 1) < 0 || dup2(plan.error, 2) < 0) {
    failSetup(10);
  }
  if (plan.throughLauncher) {
    execv(plan.argv[0], plan.argv.data());
  } else {
    // The program is run from the descriptor opened earlier, since its path may now be hidden
    // under the bound /tmp.
    fexecve(plan.executable, plan.argv.data(), environ);
  }
  failSetup(11);
}

int openOutput(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  return fd;
}

int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

ToolSandbox::ToolSandbox() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is honoured when set, and the root folder is otherwise made under /tmp.
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/mkplaytable-test.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  card_ = root_ + "/card";
  tmp_ = root_ + "/tmp";
  start_ = root_ + "/start";
  for (const auto& folder : {card_, tmp_, start_}) std::filesystem::create_directory(folder);
  // Like the real /tmp, and open to a run that has given up root.
  std::filesystem::permissions(tmp_, std::filesystem::perms(01777));
  // perms::all is 0777, so a run as nobody can still chdir into the start folder.
  std::filesystem::permissions(start_, std::filesystem::perms::all);
}

ToolSandbox::~ToolSandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string ToolSandbox::whyNoIsolation() {
  if (geteuid() != 0) {
    return "needs root to run mkplaytable in a private mount namespace over /mnt/sdcard and /tmp";
  }
  const pid_t pid = fork();
  // The probe runs in a child, so the test process's own mount namespace stays unchanged.
  if (pid == 0) {
    _exit(unshare(CLONE_NEWNS) == 0 &&
                  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
              ? 0
              : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "cannot create a private mount namespace here (needs CAP_SYS_ADMIN)";
  }
  return {};
}

RunResult ToolSandbox::run(const ToolBinary& binary, const RunOptions& options) {
  return wait(start(binary, options));
}

RunningTool ToolSandbox::start(const ToolBinary& binary, const RunOptions& options) {
  // A counter gives each run its own stdout.N and stderr.N, so overlapping runs never share
  // capture files.
  const int run = runs_++;
  RunningTool tool;
  tool.outputPath = root_ + "/stdout." + std::to_string(run);
  tool.errorPath = root_ + "/stderr." + std::to_string(run);
  const std::string card = options.cardFolder.empty() ? card_ : options.cardFolder;

  ChildPlan plan{start_.c_str(),
                 options.card == CardState::kFolder ? card.c_str() : nullptr,
                 tmp_.c_str(),
                 options.tmpReadOnly,
                 options.asNobody,
                 options.umask,
                 openOutput(tool.outputPath),
                 openOutput(tool.errorPath),
                 open(binary.path.c_str(), O_RDONLY),
                 !binary.launcher.empty(),
                 {}};
  // These copies live until after fork, keeping the argv pointers valid in the child.
  std::string launcher = binary.launcher;
  std::vector<std::string> launcherOptions = binary.launcherOptions;
  std::string path = binary.path;
  if (plan.throughLauncher) {
    plan.argv.push_back(launcher.data());
    for (auto& option : launcherOptions) plan.argv.push_back(option.data());
    // The descriptor is opened without O_CLOEXEC, so it survives execv and the emulator can open
    // the program through this path.
    path = "/proc/self/fd/" + std::to_string(plan.executable);
  }
  plan.argv.push_back(path.data());
  plan.argv.push_back(nullptr);

  tool.pid = fork();
  if (tool.pid == 0) runChild(plan);
  // The parent closes its copies, and the child keeps its own.
  close(plan.output);
  close(plan.error);
  if (plan.executable >= 0) close(plan.executable);
  if (tool.pid < 0) throw std::runtime_error("fork failed");
  return tool;
}

RunResult ToolSandbox::wait(const RunningTool& tool, std::chrono::milliseconds timeout) {
  RunResult result;
  const int pidfd = openPidfd(tool.pid);
  pollfd exited{pidfd, POLLIN, 0};
  // A pidfd becomes readable when the process exits, so poll waits at most the timeout for that.
  const bool ended = pidfd >= 0 && poll(&exited, 1, static_cast<int>(timeout.count())) == 1;
  if (pidfd >= 0) close(pidfd);
  if (!ended) {
    ADD_FAILURE() << "mkplaytable did not end within " << timeout.count() << " ms";
    // The killed child is still reaped by the waitpid below.
    kill(tool.pid, SIGKILL);
  }
  int status = 0;
  if (waitpid(tool.pid, &status, 0) != tool.pid) {
    ADD_FAILURE() << "waitpid: " << std::strerror(errno);
    return result;
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  // 230 itself is not a step, so only statuses 231 to 241 count.
  if (result.exitStatus > kSetupFailedBase && result.exitStatus <= kSetupFailedBase + kSetupSteps) {
    ADD_FAILURE() << "sandbox set-up failed at step " << result.exitStatus - kSetupFailedBase;
  }
  result.standardOutput = readFile(tool.outputPath);
  result.standardError = readFile(tool.errorPath);
  return result;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// lstat does not follow links, so a dangling link still counts as existing.
bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

}  // namespace tvq::test
