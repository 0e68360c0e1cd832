#pragma once

#include <chrono>
#include <string>

namespace tvq::test {

// A reader of the play table that takes the same record lock as the tool
// (shared, over the whole file) for as long as it lives. Open file description
// locks conflict with the tool's record locks but belong to this object rather
// than to the process, so several readers can live in one test.
class TableLock {
 public:
  explicit TableLock(const std::string& path);
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

  std::string read() const;
  // The file as the kernel names it in /proc/locks.
  std::string lockedFile() const;

 private:
  int fd_;
};

// Reads the table under the lock; empty when there is no table yet.
std::string readTableLocked(const std::string& path);

// Whether some process waits for a record lock on the file, as the kernel
// reports it; returns false when none does by the deadline.
bool waitForLockWaiter(const std::string& lockedFile, std::chrono::milliseconds timeout);

}  // namespace tvq::test
