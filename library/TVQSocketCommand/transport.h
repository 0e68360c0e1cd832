#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/tcp/tcp_liveness.h"

namespace tvq::command {

// What a transport tells the channel. Events come from the channel's loop,
// never from inside a call the channel made on the transport. The channel
// may destroy the transport from inside any event: a transport touches
// nothing of its own after an event returns unless it knows it still lives.
class TransportEvents {
 public:
  virtual ~TransportEvents() = default;
  // The connection is up; writes may go out.
  virtual void transportConnected() = 0;
  // Bytes in stream order, as they arrived.
  virtual void transportReceived(std::span<const std::uint8_t> bytes) = 0;
  // A write took less than it was offered; there is room again now.
  virtual void transportWritable() = 0;
  // The connection ended, or could not be made; `why` is empty when nothing applies.
  virtual void transportClosed(std::error_code why) = 0;
};

// The channel's byte stream to the device. The channel keeps every byte not
// yet taken, so it always knows which frames have begun to go out: a frame
// that never began can still be withdrawn, one that began must be completed.
// Production: TCP on the channel's loop; tests: a simulated wire.
class Transport {
 public:
  using Timeout = std::chrono::milliseconds;

  virtual ~Transport() = default;
  // Starts connecting (a name is resolved first); the outcome is an event.
  virtual void connect(const std::string& host, std::uint16_t port, Timeout timeout) = 0;
  // Takes as much as the peer's side accepts now, without waiting, and
  // returns how much; when less than offered, transportWritable() follows
  // once more fits. A failure is reported as transportClosed, from the loop.
  virtual std::size_t writeSome(std::span<const std::uint8_t> bytes) = 0;
  // Bytes that arrived and were not delivered yet, taken now without an event.
  virtual std::vector<std::uint8_t> takeArrived() = 0;
  // What of the bytes taken the peer's TCP has not acknowledged yet, sent or
  // not: bytes never acknowledged were never read. Empty where that cannot be told.
  virtual platform::SendBacklog backlog() const { return {}; }
  // Ends the connection at once; no event follows.
  virtual void close() = 0;
};

using TransportFactory = std::function<std::unique_ptr<Transport>(TransportEvents&)>;

}  // namespace tvq::command
