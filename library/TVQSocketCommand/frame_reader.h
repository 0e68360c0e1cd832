#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tvq::command {

// One frame from the device: its type and its body (empty for the header-only types).
struct Frame {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> body;
  // Where its first byte stands in the connection's stream, counted from 0.
  std::uint64_t start = 0;
  // A head byte and a type with a body length that no frame has: an answer of
  // that type that cannot be read. It has no body, and reading goes on from
  // its next byte.
  bool unreadable = false;
};

// Cuts the device's byte stream into frames, however the stream is chunked.
// A frame is the header (0x7E, body length as 32-bit little-endian, type) and
// the body; the header-only types end with the header. An end marker 0x7F
// right after a frame is taken when it comes, even late, and never waited for.
// Bytes that cannot start a frame, a length out of range included, are skipped
// up to the next 0x7E.
class FrameReader {
 public:
  // Device answers are short texts; a longer announced body means broken bytes.
  static constexpr std::size_t kMaxBodyLength = 64 * 1024;

  void append(std::span<const std::uint8_t> bytes);
  // The next complete frame or unreadable header, in stream order, if any.
  // Sets takeSkipStarted() when bytes had to be skipped on the way to it.
  std::optional<Frame> next();
  // Whether a frame has begun and is not complete yet.
  bool frameInProgress() const { return consumed_ < buffer_.size(); }
  // The type of the frame in progress, once its header is in.
  std::optional<std::uint8_t> typeInProgress() const;
  // Bytes taken into the stream so far, this connection: the position of the next byte.
  std::uint64_t streamEnd() const { return streamEnd_; }
  // True once per run of skipped bytes: a run ends with the next complete frame.
  bool takeSkipStarted();
  void reset();

 private:
  std::size_t available() const { return buffer_.size() - consumed_; }
  std::uint64_t positionOf(std::size_t index) const {
    return streamEnd_ - (buffer_.size() - index);
  }
  void skip(std::size_t count);
  void compact();

  std::vector<std::uint8_t> buffer_;
  std::size_t consumed_ = 0;
  std::uint64_t streamEnd_ = 0;
  bool endMarkerMayFollow_ = false;
  bool skipping_ = false;
  bool skipStarted_ = false;
};

}  // namespace tvq::command
