#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/tcp/host_resolver.h"
#include "platform/tcp/tcp_liveness.h"
#include "platform/tcp/tcp_socket_delegate.h"

namespace tvq::platform {

// An asynchronous TCP client socket on one loop. Writes are queued and sent in
// the order queued; writes queued while connecting wait for the connection.
// Everything the peer sends is delivered as it arrives, so that the stream is
// cut into messages by the delegate alone. Events reach the delegate on the
// loop's thread. When a connection ends, the writes still queued are dropped
// without events; the disconnect event says why.
class TcpSocket : public std::enable_shared_from_this<TcpSocket> {
  struct Passkey {};

 public:
  using Timeout = std::chrono::milliseconds;
  static constexpr Timeout kNoTimeout{0};
  // Bytes fetched from the kernel at a time. Each connection starts small,
  // since an idle one holds its buffer, and doubles it whenever a receive fills it.
  static constexpr std::size_t kFirstChunkSize = 2 * 1024;
  static constexpr std::size_t kChunkSize = 64 * 1024;

  // The socket waits where `loop` waits; its events run where `loop` runs handlers.
  static std::shared_ptr<TcpSocket> create(const asio::any_io_executor& loop,
                                           TcpSocketDelegate& delegate);
  TcpSocket(Passkey, const asio::any_io_executor& loop, TcpSocketDelegate& delegate);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Starts connecting to a host given as an IPv4 or IPv6 address, or as a name,
  // which is looked up without holding up the loop; `timeout` covers the lookup
  // and every address tried. While connecting or connected nothing changes and
  // the result is false. Success ends in the connect event, a failure or
  // time-out in the disconnect event (TcpSocketError::hostNotFound for a name
  // that gives no address).
  bool connect(const std::string& host, std::uint16_t port, Timeout timeout);
  bool isConnected() const;
  // The kernel's send buffer of the connections made from now on, in place of
  // its own growing one.
  void limitSendBuffer(std::size_t bytes) { sendBufferLimit_ = bytes; }

  // A write that misses its time-out (counted from when it starts) ends the connection.
  void write(std::vector<std::uint8_t> bytes, Timeout timeout);
  // Hands the kernel what it takes now, without waiting, and returns how much;
  // the caller keeps the rest. When that is less than offered, the writable
  // event follows once more fits; a failure ends the connection from the loop.
  // Not to be mixed with write() on one connection.
  std::size_t writeSome(std::span<const std::uint8_t> bytes);

  // What has arrived and not been delivered yet, taken now without waiting,
  // and without an event; empty when nothing has (or the connection ended,
  // which its events report).
  std::vector<std::uint8_t> takeArrived();
  // What the kernel holds of the bytes written that the peer has not acknowledged.
  SendBacklog backlog() const;

  // Closes the connection and drops the queue. No event follows.
  void disconnect();

 private:
  enum class State { disconnected, connecting, connected };
  struct Write {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    Timeout timeout;
    std::uint64_t id;
  };
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;

  void connectToAny(const ConnectionPtr& connection, HostResolver::Endpoints endpoints);
  void onConnected(const ConnectionPtr& connection);
  void scheduleWrites();
  void writeNext();
  bool isCurrent(const ConnectionPtr& connection) const;
  void armTimer(const Write& write);
  void onWriteTimedOut(std::uint64_t id);
  void waitWritable();
  void failLater(std::error_code error);
  void startReceive();
  void onReceived(std::error_code error, std::size_t count);
  void end(std::error_code error);
  void closeConnection();

  const asio::any_io_executor loop_;
  TcpSocketDelegate& delegate_;
  State state_ = State::disconnected;
  ConnectionPtr connection_;
  std::deque<Write> writes_;
  std::uint64_t nextWriteId_ = 1;
  std::uint64_t timedWriteId_ = 0;
  bool writesScheduled_ = false;
  std::size_t sendBufferLimit_ = 0;
};

}  // namespace tvq::platform
