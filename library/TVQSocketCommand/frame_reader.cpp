/*
 * Turns byte chunks, however they are split, into frames. append() first drops the bytes that
 * next() has already consumed, then adds the new chunk. next() walks forward from consumed_,
 * skipping bytes that cannot start a frame, and returns a frame once its header and announced body
 * are both buffered. The flags endMarkerMayFollow_, skipping_ and skipStarted_ carry over between
 * calls, so an end marker that arrives in a later chunk is still taken and one skip report covers
 * a whole run of junk. Stream positions come from streamEnd_, which only reset() sets back to
 * zero.
 */
#include "TVQSocketCommand/frame_reader.h"

#include <algorithm>
#include <utility>

#include "TVQSocketCommand/answer_types.h"
#include "TVQSocketCommand/request_frame.h"

namespace tvq::command {
namespace {

// Reads four bytes, lowest first, and makes them signed, so a top byte of 0x80 or more gives a
// negative length that next() rejects; bytes FF FF FF FF give -1.
std::int64_t littleEndianInt32(const std::uint8_t* bytes) {
  const std::uint32_t value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                              std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
  return static_cast<std::int32_t>(value);
}

}  // namespace

void FrameReader::append(std::span<const std::uint8_t> bytes) {
  // Compacting before inserting keeps consumed_ a valid index into the buffer, and the unread tail
  // moves only when new bytes arrive.
  compact();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  streamEnd_ += bytes.size();
}

std::optional<Frame> FrameReader::next() {
  while (available() > 0) {
    const std::uint8_t* at = buffer_.data() + consumed_;
    // Only the first byte after a frame can be taken as its end marker; if that byte is something
    // else the chance is gone, and a later 0x7F counts as junk.
    if (endMarkerMayFollow_) {
      endMarkerMayFollow_ = false;
      if (at[0] == kFrameEnd) {
        ++consumed_;
        continue;
      }
    }
    if (at[0] != kFrameHead) {
      // Everything up to the next possible header goes at once.
      const auto* end = buffer_.data() + buffer_.size();
      // When no head byte is left, find returns the buffer end, so the whole rest is skipped and
      // nothing of it is kept for later.
      skip(static_cast<std::size_t>(std::find(at, end, kFrameHead) - at));
      continue;
    }
    // A head byte whose header is not fully buffered consumes nothing and waits; the next call
    // parses from the same head byte again.
    if (available() < kHeaderSize) return std::nullopt;
    const std::uint8_t type = at[5];
    std::size_t length = 0;
    if (!isHeaderOnly(type)) {
      const std::int64_t announced = littleEndianInt32(at + 1);
      // A negative or too-large length means this 0x7E was not a real head. For example, 65537
      // against a limit of 65536 is rejected. Only the head byte is skipped, so a real head inside
      // the four length bytes is still found.
      if (announced < 0 || static_cast<std::uint64_t>(announced) > kMaxBodyLength) {
        // Not a header after all: look for one from the next byte on.
        Frame unreadable;
        unreadable.type = type;
        unreadable.start = positionOf(consumed_);
        unreadable.unreadable = true;
        skip(1);
        return unreadable;
      }
      length = static_cast<std::size_t>(announced);
    }
    // The header and the whole body must both be buffered; otherwise nothing is consumed, and the
    // same header is read again on the next call.
    if (available() < kHeaderSize + length) return std::nullopt;
    Frame frame;
    frame.type = type;
    frame.body.assign(at + kHeaderSize, at + kHeaderSize + length);
    frame.start = positionOf(consumed_);
    consumed_ += kHeaderSize + length;
    endMarkerMayFollow_ = true;
    // A complete frame ends the current skipped run, so the next junk byte raises a new skip
    // report.
    skipping_ = false;
    return frame;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> FrameReader::typeInProgress() const {
  if (available() < kHeaderSize) return std::nullopt;
  // Returns the header's last byte as the type without consuming anything.
  return buffer_[consumed_ + kHeaderSize - 1];
}

// Reading the flag also clears it, so each run of skipped bytes is reported once.
bool FrameReader::takeSkipStarted() { return std::exchange(skipStarted_, false); }

void FrameReader::reset() {
  buffer_.clear();
  consumed_ = 0;
  streamEnd_ = 0;
  endMarkerMayFollow_ = false;
  skipping_ = false;
  skipStarted_ = false;
}

void FrameReader::skip(std::size_t count) {
  // Only the first skip of a run sets skipStarted_; skipping_ stays set until next() returns a
  // complete frame or reset() runs.
  if (!skipping_) skipStarted_ = true;
  skipping_ = true;
  consumed_ += count;
}

// Whole frames are taken from the front; the rest moves down only when more arrives.
void FrameReader::compact() {
  if (consumed_ == 0) return;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
  consumed_ = 0;
}

}  // namespace tvq::command
