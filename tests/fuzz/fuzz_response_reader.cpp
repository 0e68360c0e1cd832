// The response reader over a simulated socket: the input is a byte stream from
// the device, cut into chunks as the network might deliver it. Every read the
// reader asks for is served the way TcpSocket serves it, and every callback must
// answer the read that caused it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "TVQSocketCommand/response_reader.h"
#include "TVQSocketCommand/socket_command_impl.h"
#include "platform/atomic_delegate.h"
#include "platform/text/utf8.h"
#include "tvq/TVQLog.h"

namespace {

using tvq::command::ResponseReader;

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

// The read being handed to the reader; callbacks check that they answer it.
struct CurrentRead {
  std::vector<std::uint8_t> bytes;
  long tag = 0;
  int callbacks = 0;

  bool isHeaderOfType(std::uint8_t type) const {
    return tag == 0 && bytes.size() == 6 && bytes[5] == type;
  }
  bool isBodyOfType(long type) const { return tag == type; }
  int firstByte() const { return bytes.empty() ? -1 : bytes[0]; }
};

class SimulatedSocket final : public ResponseReader::Owner {
 public:
  enum class Kind { exactly, available };
  struct Read {
    Kind kind;
    std::size_t length;
    long tag;
  };

  explicit SimulatedSocket(CurrentRead& current) : current_(current) {}

  void queueBodyRead(std::int32_t length, std::uint8_t type) override {
    require(current_.tag == 0 && current_.bytes.size() == 6 && current_.bytes[5] == type);
    const std::int32_t announced = static_cast<std::int32_t>(
        std::uint32_t{current_.bytes[1]} | std::uint32_t{current_.bytes[2]} << 8 |
        std::uint32_t{current_.bytes[3]} << 16 | std::uint32_t{current_.bytes[4]} << 24);
    require(length == announced);
    ++bodyReadsQueued_;
    // The command channel ends the connection on lengths no device answer has.
    if (length < 0 ||
        static_cast<std::size_t>(length) > tvq::TVQSocketCommand::Impl::kMaxBodyLength) {
      broken_ = true;
      return;
    }
    reads_.push_back({Kind::exactly, static_cast<std::size_t>(length), type});
  }
  void queueTrailingRead() override {
    require(current_.tag == 0 && current_.bytes.size() == 6);
    ++trailingReadsQueued_;
    reads_.push_back({Kind::available, 0, 0});
  }
  void didSendMCUFileResult(std::int32_t code) override {
    require(current_.isBodyOfType(112) && code == current_.firstByte());
    ++current_.callbacks;
  }
  void didUpdataResult(std::int32_t code) override {
    require(current_.isBodyOfType(114) && code == current_.firstByte());
    ++current_.callbacks;
  }

  std::deque<Read> reads_;
  bool broken_ = false;
  int bodyReadsQueued_ = 0;
  int trailingReadsQueued_ = 0;

 private:
  CurrentRead& current_;
};

std::shared_ptr<tvq::TVQCommandDelegate> checkingDelegate(CurrentRead& read) {
  auto delegate = std::make_shared<tvq::TVQCommandDelegate>();
  auto firstByteCallback = [&read](long type) {
    return [&read, type](int result) {
      require(read.isBodyOfType(type) && result == read.firstByte());
      ++read.callbacks;
    };
  };
  auto headerCallback = [&read](std::uint8_t type) {
    return [&read, type] {
      require(read.isHeaderOfType(type));
      ++read.callbacks;
    };
  };
  delegate->didReceivedInfo = [&read](const std::string& info) {
    require(read.isBodyOfType(2) && isUtf8(info) && info.size() <= read.bytes.size());
    ++read.callbacks;
  };
  delegate->didUploadResult = firstByteCallback(4);
  delegate->didSendEndResult = [&read](int result) {
    require(read.isBodyOfType(6) && result == 1 && read.firstByte() == 1);
    ++read.callbacks;
  };
  delegate->didBingUsersResult = firstByteCallback(10);
  delegate->didPowerResult = [&read](bool) {
    require(read.isBodyOfType(14));
    ++read.callbacks;
  };
  delegate->didLuminanceResult = [&read](const std::string& percent) {
    require(read.isBodyOfType(16) && isDecimalInt32(percent));
    ++read.callbacks;
  };
  auto optionalText = [&read](long type) {
    return [&read, type](const std::optional<std::string>& text) {
      require(read.isBodyOfType(type) &&
              (!text || (isUtf8(*text) && text->size() <= read.bytes.size())));
      ++read.callbacks;
    };
  };
  delegate->didAngleResult = optionalText(18);
  delegate->didCurrentPlayFileName = optionalText(28);
  delegate->didConnectRouter = headerCallback(101);
  delegate->didFormatResult = firstByteCallback(110);
  delegate->didSetWiFiNameSuccess = headerCallback(116);
  delegate->didSetWiFiPasswordSuccess = headerCallback(118);
  delegate->didRestartResult = firstByteCallback(120);
  return delegate;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tvq::setLogSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  CurrentRead current;
  tvq::platform::AtomicDelegate<tvq::TVQCommandDelegate> delegate;
  // Some runs go without a delegate: the reads must go on just the same.
  if (input.ConsumeBool()) delegate.store(checkingDelegate(current));
  SimulatedSocket socket(current);
  ResponseReader reader(socket, delegate);

  std::vector<std::uint8_t> inbox;
  auto deliver = [&](std::size_t count, long tag) {
    current.bytes.assign(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(count));
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(count));
    current.tag = tag;
    current.callbacks = 0;
    const int bodiesBefore = socket.bodyReadsQueued_;
    const int trailingBefore = socket.trailingReadsQueued_;
    reader.handleRead(current.bytes, tag);
    require(current.callbacks <= 1);
    // Only a six-byte header or trailing read is a header, and it queues one trailing read.
    const bool header = tag == 0 && count == 6;
    require(socket.trailingReadsQueued_ - trailingBefore == (header ? 1 : 0));
    require(socket.bodyReadsQueued_ - bodiesBefore <= (header ? 1 : 0));
  };

  while (input.remaining_bytes() > 0 || !inbox.empty()) {
    if (socket.broken_) {
      // The connection ended: queued reads and unread bytes go with it.
      socket.reads_.clear();
      inbox.clear();
      socket.broken_ = false;
    }
    // With nothing queued the app sends its next request, which reads a header.
    if (socket.reads_.empty()) socket.reads_.push_back({SimulatedSocket::Kind::exactly, 6, 0});
    const SimulatedSocket::Read read = socket.reads_.front();
    const bool satisfied =
        read.kind == SimulatedSocket::Kind::exactly ? inbox.size() >= read.length : !inbox.empty();
    if (satisfied) {
      socket.reads_.pop_front();
      deliver(read.kind == SimulatedSocket::Kind::exactly ? read.length : inbox.size(), read.tag);
      continue;
    }
    if (input.remaining_bytes() == 0) break;
    // A trailing read may give up empty-handed when the next request is waiting.
    if (read.kind == SimulatedSocket::Kind::available && inbox.empty() && input.ConsumeBool()) {
      socket.reads_.pop_front();
      deliver(0, read.tag);
      continue;
    }
    const auto chunk =
        input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, 64));
    inbox.insert(inbox.end(), chunk.begin(), chunk.end());
  }
  return 0;
}
