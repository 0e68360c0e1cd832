#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "progress_display.h"

namespace tvqctl {

// One device's sync on one line of the terminal: files and bytes done, the
// rate so far and the time left at that rate. Off a terminal it shows nothing;
// the results tell what was done.
class SyncProgress {
 public:
  SyncProgress(ProgressBoard& board, std::size_t row, std::string label, std::size_t files,
               std::uint64_t bytes, std::size_t transfers);
  ~SyncProgress();
  SyncProgress(const SyncProgress&) = delete;
  SyncProgress& operator=(const SyncProgress&) = delete;

  // The transfer in `slot` has moved `fraction` of its file of `size` bytes.
  void moved(std::size_t slot, std::uint64_t size, float fraction);
  // The transfer in `slot` has ended, sent or not.
  void ended(std::size_t slot, std::uint64_t size, bool sent);

 private:
  void draw(bool always);

  using Clock = std::chrono::steady_clock;
  ProgressBoard& board_;
  std::size_t row_;
  std::string label_;
  std::size_t files_;
  std::uint64_t bytes_;
  std::size_t filesDone_ = 0;
  std::uint64_t bytesDone_ = 0;
  std::vector<std::uint64_t> inFlight_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
  bool shown_ = false;
};

// "1.5 MiB", "820 KiB", "12 B".
std::string byteCount(std::uint64_t bytes);

}  // namespace tvqctl
