// The frame reader and the answer dispatcher over a device byte stream, cut into
// chunks as the network might deliver it. The frames must not depend on the
// cutting, each must stand in the stream where a reference scan finds it, and
// every callback must answer the frame that caused it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TVQSocketCommand/answer.h"
#include "TVQSocketCommand/answer_dispatcher.h"
#include "TVQSocketCommand/frame_reader.h"
#include "platform/atomic_delegate.h"
#include "platform/text/utf8.h"
#include "tvq/TVQLog.h"

namespace {

using tvq::command::AnswerDispatcher;
using tvq::command::Frame;
using tvq::command::FrameReader;

void require(bool condition) {
  if (!condition) std::abort();
}

bool isUtf8(const std::string& text) {
  return tvq::platform::isValidUtf8(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

bool isDecimalInt32(const std::string& text) {
  if (text.empty() || text.size() > 11) return false;
  const std::size_t digitsFrom = text[0] == '-' ? 1 : 0;
  if (digitsFrom == text.size()) return false;
  for (std::size_t at = digitsFrom; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
  }
  return true;
}

bool isHeaderOnly(std::uint8_t type) { return type == 101 || type == 116 || type == 118; }

// The rules written out plainly, over the whole stream at once.
std::vector<Frame> referenceFrames(const std::vector<std::uint8_t>& stream) {
  std::vector<Frame> frames;
  std::size_t at = 0;
  bool afterFrame = false;
  while (at < stream.size()) {
    if (afterFrame && stream[at] == 0x7F) {
      afterFrame = false;
      ++at;
      continue;
    }
    afterFrame = false;
    if (stream[at] != 0x7E || stream.size() - at < 6) {
      if (stream[at] == 0x7E) break;  // a header still coming
      ++at;
      continue;
    }
    const std::uint8_t type = stream[at + 5];
    std::int64_t length = 0;
    if (!isHeaderOnly(type)) {
      length = static_cast<std::int32_t>(
          std::uint32_t{stream[at + 1]} | std::uint32_t{stream[at + 2]} << 8 |
          std::uint32_t{stream[at + 3]} << 16 | std::uint32_t{stream[at + 4]} << 24);
      if (length < 0 || length > static_cast<std::int64_t>(FrameReader::kMaxBodyLength)) {
        // Reported, as an answer of its type that cannot be read.
        Frame unreadable;
        unreadable.type = type;
        unreadable.unreadable = true;
        frames.push_back(std::move(unreadable));
        ++at;
        continue;
      }
    }
    const auto size = static_cast<std::size_t>(length);
    if (stream.size() - at - 6 < size) break;  // a body still coming
    Frame frame;
    frame.type = type;
    frame.body.assign(stream.begin() + static_cast<std::ptrdiff_t>(at + 6),
                      stream.begin() + static_cast<std::ptrdiff_t>(at + 6 + size));
    frames.push_back(std::move(frame));
    at += 6 + size;
    afterFrame = true;
  }
  return frames;
}

// The frame being dispatched; callbacks check that they answer it.
struct CurrentFrame {
  const Frame* frame = nullptr;
  int callbacks = 0;

  bool is(std::uint8_t type) const { return frame != nullptr && frame->type == type; }
  int firstByte() const { return frame->body.empty() ? -1 : frame->body[0]; }
};

// The update hears of every request for its file, whatever the body.
// The dispatcher says when an answer asks for the update file; only 112 does.
void checkFileRequest(CurrentFrame& current, bool asksForFile) {
  if (!asksForFile) return;
  require(current.is(112));
  ++current.callbacks;
}

std::shared_ptr<tvq::TVQCommandDelegate> checkingDelegate(CurrentFrame& current) {
  auto delegate = std::make_shared<tvq::TVQCommandDelegate>();
  auto firstByteCallback = [&current](std::uint8_t type) {
    return [&current, type](int result) {
      require(current.is(type) && result == current.firstByte() && result >= 0);
      ++current.callbacks;
    };
  };
  auto headerCallback = [&current](std::uint8_t type) {
    return [&current, type] {
      require(current.is(type) && current.frame->body.empty());
      ++current.callbacks;
    };
  };
  delegate->didReceivedInfo = [&current](const std::string& info) {
    require(current.is(2) && isUtf8(info) && info.size() <= current.frame->body.size());
    ++current.callbacks;
  };
  delegate->didUploadResult = firstByteCallback(4);
  delegate->didSendEndResult = [&current](int result) {
    require(current.is(6) && result == 1 && current.firstByte() == 1);
    ++current.callbacks;
  };
  delegate->didBingUsersResult = firstByteCallback(10);
  delegate->didPowerResult = [&current](bool) {
    require(current.is(14));
    ++current.callbacks;
  };
  delegate->didLuminanceResult = [&current](const std::string& percent) {
    require(current.is(16) && isDecimalInt32(percent));
    ++current.callbacks;
  };
  auto optionalText = [&current](std::uint8_t type) {
    return [&current, type](const std::optional<std::string>& text) {
      require(current.is(type) &&
              (!text || (isUtf8(*text) && text->size() <= current.frame->body.size())));
      ++current.callbacks;
    };
  };
  delegate->didAngleResult = optionalText(18);
  delegate->didCurrentPlayFileName = optionalText(28);
  delegate->didConnectRouter = headerCallback(101);
  delegate->didFormatResult = firstByteCallback(110);
  delegate->didSetWiFiNameSuccess = headerCallback(116);
  delegate->didSetWiFiPasswordSuccess = headerCallback(118);
  delegate->didRestartResult = firstByteCallback(120);
  delegate->didUploadToDeviceResult = firstByteCallback(114);
  return delegate;
}

bool sameFrames(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].body != b[i].body || a[i].unreadable != b[i].unreadable) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tvq::setLogSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  CurrentFrame current;
  tvq::platform::AtomicDelegate<tvq::TVQCommandDelegate> delegate;
  // Some runs go without a delegate: the update upload is still told.
  if (input.ConsumeBool()) delegate.store(checkingDelegate(current));
  AnswerDispatcher dispatcher(delegate);

  // The stream, cut into chunks of the sizes the input gives.
  std::vector<std::vector<std::uint8_t>> chunks;
  std::vector<std::uint8_t> stream;
  while (input.remaining_bytes() > 0) {
    auto chunk = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, 64));
    stream.insert(stream.end(), chunk.begin(), chunk.end());
    chunks.push_back(std::move(chunk));
  }

  FrameReader frames;
  std::vector<Frame> taken;
  for (const auto& chunk : chunks) {
    frames.append(chunk);
    while (auto frame = frames.next()) {
      require(frame->body.size() <= FrameReader::kMaxBodyLength);
      require(!isHeaderOnly(frame->type) || frame->body.empty());
      if (frame->unreadable) {
        // Nothing of it reaches the app: it only ends the request it answers.
        require(frame->body.empty() && !isHeaderOnly(frame->type));
        taken.push_back(std::move(*frame));
        continue;
      }
      current.frame = &*frame;
      current.callbacks = 0;
      checkFileRequest(current,
                       dispatcher.dispatch(tvq::command::decodeAnswer(frame->type, frame->body)));
      require(current.callbacks <= 1);
      current.frame = nullptr;
      taken.push_back(std::move(*frame));
    }
    // What is left over is a frame under way, never bytes that start none.
    (void)frames.takeSkipStarted();
  }
  require(sameFrames(taken, referenceFrames(stream)));

  // All at once gives the same frames.
  FrameReader whole;
  whole.append(stream);
  std::vector<Frame> wholeFrames;
  while (auto frame = whole.next()) wholeFrames.push_back(std::move(*frame));
  require(sameFrames(wholeFrames, taken));
  require(whole.frameInProgress() == frames.frameInProgress());
  return 0;
}
