#pragma once

#include <cstdint>
#include <optional>

namespace tvqctl {

// What one upload of a sync run sent. An upload goes on from the temporary
// file that an earlier run cut short left, where the file session resumes (a
// file of 1 MiB or more, a server that appends); the bytes it sends are then
// the rest of the file, so a run counts only those.
class UploadCount {
 public:
  // `size`: the file's size as planned. `held`: the size of its temporary file
  // on the server before the run, if there is one.
  UploadCount(std::uint64_t size, std::optional<std::uint64_t> held);

  // The share of the file the server holds, as the session reports it.
  void moved(float fraction);
  // The upload is done; `size` is the file's size as sent.
  void finished(std::uint64_t size);
  // The run was cut short during the upload; what its temporary file holds
  // now, when known.
  void cutShort(std::optional<std::uint64_t> held);

  bool wasCutShort() const { return cut_; }
  std::optional<std::uint64_t> heldAfterCut() const { return heldAfterCut_; }
  std::uint64_t size() const { return size_; }
  // The bytes this run sent: all of them once finished, or the part its
  // temporary file gained when cut short.
  std::uint64_t sent() const;

 private:
  // Where this run's upload started: the bytes that the temporary held.
  std::uint64_t start() const;

  std::uint64_t size_;
  std::optional<std::uint64_t> heldBefore_;
  // The smallest share reported: below what the temporary held, the upload
  // started over from the beginning.
  float least_ = 1.0F;
  bool finished_ = false;
  bool cut_ = false;
  std::optional<std::uint64_t> heldAfterCut_;
};

}  // namespace tvqctl
