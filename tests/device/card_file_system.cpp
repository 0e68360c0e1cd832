/*
 * Gives a test its card folder on a chosen file system: the sandbox's own, a fresh tmpfs, or a
 * loop-mounted ext2 image whose entries store no type. Before mounting, the process enters a
 * private mount namespace, once, so that the mounts are not seen outside it. whyNot_ holds the
 * reason the card could not be prepared and stays empty on success. The destructor detaches the
 * mount only when one was made.
 */
#include "card_file_system.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tvq::test {
namespace {

// Mounts made here must not reach the machine, even if the test dies.
std::string enterPrivateMountNamespace() {
  // Runs once per process, and later calls return the same result; after unshare, "/" is made
  // recursively private so that new mounts do not propagate.
  static const std::string why = [] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot create a private mount namespace: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return why;
}

// Runs a program without a shell; its standard output is dropped.
bool runProgram(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  // The pointers point into arguments, which is a local copy that lives until the function
  // returns.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to /dev/null, while standard error is left as it is.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Success needs a started child that exits normally with status 0.
  return error == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string mountTmpfs(const std::string& folder) {
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755") != 0) {
    return std::string("cannot mount tmpfs: ") + std::strerror(errno);
  }
  return {};
}

// ext2 made without the "filetype" feature stores no type in its entries.
std::string mountExt2WithoutTypes(const std::string& folder, const std::string& image) {
  const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // 64 << 20 bytes sizes the image at 64 MiB.
  const bool sized = fd >= 0 && ftruncate(fd, 64 << 20) == 0;
  if (fd >= 0) close(fd);
  if (!sized) return "cannot create " + image;
  if (!runProgram({"mkfs.ext2", "-q", "-F", "-O", "^filetype", image})) {
    return "mkfs.ext2 -O ^filetype failed (e2fsprogs missing?)";
  }
  if (!runProgram({"mount", "-o", "loop", image, folder})) {
    return "cannot loop-mount an ext2 image here (no loop devices?)";
  }
  // mkfs leaves lost+found: not part of any card.
  if (rmdir((folder + "/lost+found").c_str()) != 0) return "cannot remove lost+found";
  return {};
}

}  // namespace

CardFileSystem::CardFileSystem(Kind kind, const ToolSandbox& sandbox) : folder_(sandbox.card()) {
  // The sandbox's own file system needs no mount, so whyNot_ stays empty.
  if (kind == kSandboxDefault) return;
  whyNot_ = enterPrivateMountNamespace();
  if (!whyNot_.empty()) return;
  whyNot_ = kind == kTmpfs ? mountTmpfs(folder_)
                           : mountExt2WithoutTypes(folder_, sandbox.root() + "/card.img");
  // mounted_ is set here only after a successful mount, so the destructor detaches only a mount
  // made by this object.
  mounted_ = whyNot_.empty();
}

CardFileSystem::~CardFileSystem() {
  // MNT_DETACH unmounts lazily, so the call does not fail just because files under the folder are
  // still open.
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

const char* kindName(CardFileSystem::Kind kind) {
  switch (kind) {
    case CardFileSystem::kSandboxDefault:
      return "the sandbox's own file system";
    case CardFileSystem::kTmpfs:
      return "tmpfs";
    case CardFileSystem::kExt2WithoutTypes:
      return "ext2 without entry types";
  }
  // Reached only for a value outside the enum.
  return "?";
}

}  // namespace tvq::test
