#include "sync_upload_count.h"

#include <algorithm>

namespace tvqctl {
namespace {

// The file session goes on from a temporary file only for files this large.
constexpr std::uint64_t kResumableSize = 1024 * 1024;
// A share reported as a float is this close to the exact one.
constexpr double kShareTolerance = 1e-6;

}  // namespace

UploadCount::UploadCount(std::uint64_t size, std::optional<std::uint64_t> held)
    : size_(size), heldBefore_(held) {}

void UploadCount::moved(float fraction) { least_ = std::min(least_, fraction); }

void UploadCount::finished(std::uint64_t size) {
  size_ = size;
  finished_ = true;
}

void UploadCount::cutShort(std::optional<std::uint64_t> held) {
  cut_ = true;
  heldAfterCut_ = held;
}

std::uint64_t UploadCount::start() const {
  if (!heldBefore_ || *heldBefore_ > size_ || size_ < kResumableSize) return 0;
  // A server that would not append got the whole file again, from its first byte.
  const double least = static_cast<double>(least_) * static_cast<double>(size_);
  const double tolerance = kShareTolerance * static_cast<double>(size_);
  return least + tolerance >= static_cast<double>(*heldBefore_) ? *heldBefore_ : 0;
}

std::uint64_t UploadCount::sent() const {
  if (finished_) return size_ - start();
  if (cut_ && heldAfterCut_) return *heldAfterCut_ > start() ? *heldAfterCut_ - start() : 0;
  return 0;
}

}  // namespace tvqctl
