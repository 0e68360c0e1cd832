/*
 * Tracks a run of uploads, some in parallel slots, and shows one line of totals on a ProgressBoard
 * row. moved records how far the file in a slot has got. ended moves a finished file from its slot
 * into the totals. draw sums finished and in-flight bytes and computes an average rate and the
 * time left. Redraws are throttled except when a file ends or the line is first drawn, and nothing
 * is drawn off a terminal.
 */
#include "sync_progress.h"

#include <algorithm>
#include <cstdio>

namespace tvqctl {
namespace {

// Redrawn at most this often: a block of 32 KiB arrives far more often.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

std::string minutesAndSeconds(double seconds) {
  // Rounds to whole seconds: 125.6 gives 126, shown as "2:06".
  const auto whole = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace

std::string byteCount(std::uint64_t bytes) {
  char text[32];
  // Binary thresholds: 1536 bytes shows "1.5 KiB", 1023 shows "1023 B".
  if (bytes >= 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  } else if (bytes >= 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  }
  return text;
}

SyncProgress::SyncProgress(ProgressBoard& board, std::size_t row, std::string label,
                           std::size_t files, std::uint64_t bytes, std::size_t transfers)
    : board_(board),
      row_(row),
      label_(std::move(label)),
      files_(files),
      bytes_(bytes),
      inFlight_(transfers, 0) {}

SyncProgress::~SyncProgress() {
  if (!shown_) return;
  draw(true);
  board_.endText(row_);
}

void SyncProgress::moved(std::size_t slot, std::uint64_t size, float fraction) {
  const double part =
      static_cast<double>(size) * std::clamp(static_cast<double>(fraction), 0.0, 1.0);
  // The slot's value is replaced, not added to, so repeated reports for one file count it once.
  inFlight_.at(slot) = static_cast<std::uint64_t>(part);
  draw(false);
}

void SyncProgress::ended(std::size_t slot, std::uint64_t size, bool sent) {
  // Clearing the slot first means a finished file is never counted twice. A file not sent still
  // counts as done but adds no bytes.
  inFlight_.at(slot) = 0;
  ++filesDone_;
  if (sent) bytesDone_ += size;
  draw(true);
}

void SyncProgress::draw(bool always) {
  if (!board_.onTerminal()) return;
  const auto now = Clock::now();
  // The first draw always happens, because shown_ is still false.
  if (!always && shown_ && now - drawn_ < kRedrawEvery) return;
  drawn_ = now;
  shown_ = true;
  std::uint64_t done = bytesDone_;
  for (auto bytes : inFlight_) done += bytes;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Average over the whole run: 30 MiB in 60 s gives 512 KiB/s.
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string text = label_ + ": " + std::to_string(filesDone_) + "/" + std::to_string(files_) +
                     " files, " + byteCount(done) + " of " + byteCount(bytes_);
  if (rate > 0) {
    text += ", " + byteCount(static_cast<std::uint64_t>(rate)) + "/s, ";
    // std::min keeps the subtraction from wrapping if done exceeds the planned total. Example: 100
    // MiB planned, 40 MiB done at 2 MiB/s leaves 30 s, shown as "0:30".
    text += minutesAndSeconds(static_cast<double>(bytes_ - std::min(done, bytes_)) / rate);
    text += " left";
  }
  board_.showText(row_, text);
}

}  // namespace tvqctl
