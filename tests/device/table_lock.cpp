/*
 * Gives tests a reader that holds a shared open-file-description lock over the whole table for its
 * lifetime and reads through that descriptor. It can name the locked file as /proc/locks does.
 * waitForLockWaiter scans /proc/locks until some process blocks on that file. A test takes the
 * lock, starts the tool, waits for it to block, and then checks the old content.
 */
#include "table_lock.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tvq::test {

TableLock::TableLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  // A zero l_start and l_len cover the whole file, even as it grows.
  struct flock whole {};
  whole.l_type = F_RDLCK;
  whole.l_whence = SEEK_SET;
  // The blocking wait is retried when a signal interrupts it.
  while (fcntl(fd_, F_OFD_SETLKW, &whole) != 0) {
    if (errno != EINTR) {
      close(fd_);
      throw std::runtime_error(std::string("cannot lock the table: ") + std::strerror(errno));
    }
  }
}

TableLock::~TableLock() { close(fd_); }

std::string TableLock::read() const {
  std::string content;
  char block[65536];
  for (off_t offset = 0;;) {
    // pread at an explicit offset leaves the descriptor's position alone, so read can be repeated.
    const ssize_t got = pread(fd_, block, sizeof block, offset);
    if (got <= 0) break;
    content.append(block, static_cast<size_t>(got));
    offset += got;
  }
  return content;
}

std::string TableLock::lockedFile() const {
  struct stat status {};
  fstat(fd_, &status);
  char name[64];
  // The major and minor numbers are hex and the inode is decimal, matching the /proc/locks field,
  // which someoneWaitsOn matches between spaces.
  std::snprintf(name, sizeof name, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  return name;
}

std::string readTableLocked(const std::string& path) {
  // A missing table gives an empty string instead of the exception from TableLock's constructor.
  if (access(path.c_str(), F_OK) != 0) return {};
  return TableLock(path).read();
}

namespace {

// Lines of /proc/locks look like "1: -> POSIX  ADVISORY  WRITE 4242 08:01:1234 0 EOF",
// where "->" marks a process waiting for the lock held on that line's file.
bool someoneWaitsOn(const std::string& lockedFile) {
  std::ifstream locks("/proc/locks");
  const std::string file = " " + lockedFile + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(file) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool waitForLockWaiter(const std::string& lockedFile, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!someoneWaitsOn(lockedFile)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The loop yields rather than sleeps, so it notices a waiter soon after the tool blocks.
    sched_yield();
  }
  return true;
}

}  // namespace tvq::test
