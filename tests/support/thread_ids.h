#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tvq::test {

// The ids of this process's threads.
inline std::set<pid_t> threadIds() {
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return ids;
}

// Waits until the process runs no thread beyond `ids`, up to `limit`; true if
// that came. Waits on the exit of each extra thread (a pidfd per thread, which
// becomes readable when that thread ends), not on a clock; on kernels before
// 6.9, which have no pidfd for a thread, it looks again every 10 ms.
inline bool waitForThreadsToBe(const std::set<pid_t>& ids, std::chrono::milliseconds limit) {
  constexpr unsigned kPidfdThread = O_EXCL;  // PIDFD_THREAD, Linux 6.9
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<pid_t> extra;
    for (const pid_t id : threadIds()) {
      if (ids.count(id) == 0) extra.push_back(id);
    }
    if (extra.empty()) return true;
    std::vector<pollfd> exits;
    bool waitable = true;
    for (const pid_t id : extra) {
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, id, kPidfdThread));
      if (fd >= 0) {
        exits.push_back({fd, POLLIN, 0});
      } else if (errno != ESRCH) {
        waitable = false;  // a kernel before 6.9: look again a little later
      }
    }
    if (exits.empty() && waitable) continue;  // they ended while being listed
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!waitable && left.count() > 0) {
      for (const auto& exit : exits) ::close(exit.fd);
      ::poll(nullptr, 0,
             static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 10)));
      continue;
    }
    const int ready =
        left.count() > 0 ? ::poll(exits.data(), exits.size(), static_cast<int>(left.count())) : 0;
    for (const auto& exit : exits) ::close(exit.fd);
    if (ready <= 0) return false;
  }
}

// The ids of this process's threads, taken after a thread came and went, so
// that helpers a runtime starts along with the first thread (ThreadSanitizer's
// background thread) are among them: the baseline against which to count.
inline std::set<pid_t> settledThreadIds() {
  pid_t helper = 0;
  std::thread([&helper] { helper = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
  // A joined thread may still be listed a moment (under qemu-user, longer).
  auto ids = threadIds();
  ids.erase(helper);
  waitForThreadsToBe(ids, std::chrono::seconds(10));
  return ids;
}

}  // namespace tvq::test
