#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tvq::test {

// One request frame as the fake device received it.
struct ReceivedFrame {
  std::vector<std::uint8_t> bytes;  // the whole frame, head to end marker
  std::uint8_t type = 0;
  std::string payload;
};

// What the fake device sends in answer to one request, and how.
struct Reply {
  std::vector<std::uint8_t> bytes;
  // Sizes the bytes are cut into, repeated until they run out; empty sends
  // everything in one write. Pieces leave about a millisecond apart.
  std::vector<std::size_t> pieceSizes;
  bool dropAfterSending = false;
  // How long the device waits before it sends the first byte.
  std::chrono::milliseconds delay{0};
  // Sent after this reply, each after its own delay.
  std::vector<Reply> followers;
  // How long after its request was read the reply starts, on a clock of its
  // own: it holds back no reply to a later request, as a network's latency would not.
  std::chrono::milliseconds latency{0};

  Reply byteByByte() &&;
  Reply inPieces(std::vector<std::size_t> sizes) &&;
  // Sends only the first `count` bytes, then closes the connection.
  Reply droppedAfter(std::size_t count) &&;
  Reply delayedBy(std::chrono::milliseconds wait) &&;
  Reply followedBy(Reply next) &&;
  Reply withLatency(std::chrono::milliseconds wait) &&;
};

// Header (0x7E, length, type), body and, unless told otherwise, the end marker 0x7F.
Reply response(std::uint8_t type, std::string_view body, bool endMarker = true);
Reply headerOnly(std::uint8_t type, bool endMarker = true);
// A header announcing `length` body bytes, and nothing after it.
Reply announcingLength(std::uint8_t type, std::int32_t length);
Reply rawBytes(std::vector<std::uint8_t> bytes);
Reply noAnswer();

// A scriptable stand-in for the device's command service on 127.0.0.1, on a
// port chosen by the system. It serves on the given loop (its handlers run
// where the executor runs them: test::mainLoopIo() for the main loop), one connection at a
// time (a new connection replaces the old), cuts the incoming stream into
// request frames and answers each with the next scripted reply, or with the
// responder when none is scripted, or not at all.
class FakeDevice {
 public:
  explicit FakeDevice(const asio::any_io_executor& loop);
  explicit FakeDevice(asio::io_context& context) : FakeDevice(context.get_executor()) {}
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  std::uint16_t port() const;

  void answerNext(Reply reply);
  void answerEveryRequest(std::function<Reply(const ReceivedFrame&)> responder);
  // Sends on the current connection now, unasked (after whatever is still
  // being sent); nothing when there is no connection.
  void sendNow(Reply reply);

  const std::vector<ReceivedFrame>& frames() const;
  // Every byte received, over all connections, frames or not.
  const std::vector<std::uint8_t>& bytesReceived() const;
  std::size_t connectionsAccepted() const;
  // Empties frames() and bytesReceived(), so that long runs keep no history.
  void forgetRecords();
  bool hasConnection() const;
  void dropConnection();

  // The current connection is read no more (a new connection is read as
  // usual): what the peer sends fills the system's buffers.
  void stopReading();
  // Connections accepted from now on take little into their buffers, so that
  // a peer's writes are held back soon once the device stops reading.
  void shrinkReceiveBuffers();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tvq::test
