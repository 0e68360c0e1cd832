#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/tcp/tcp_socket_delegate.h"

namespace tvq::platform {

// An asynchronous TCP client socket on one loop. Writes and reads go into one
// queue and are served strictly in the order queued, each read taking the next
// bytes of the stream; operations queued while connecting wait for the connection.
// Events reach the delegate on the loop's thread. When a connection ends, the
// operations still queued are dropped without events; the disconnect event says
// why. Time-outs start when an operation reaches the head of the queue.
class TcpSocket : public std::enable_shared_from_this<TcpSocket> {
  struct Passkey {};

 public:
  using Timeout = std::chrono::milliseconds;
  static constexpr Timeout kNoTimeout{0};
  // Bytes fetched from the kernel at a time; a long read grows as data arrives.
  // Each connection starts small, since an idle one holds its buffer, and
  // doubles it whenever a receive fills it.
  static constexpr std::size_t kFirstChunkSize = 2 * 1024;
  static constexpr std::size_t kChunkSize = 64 * 1024;

  // Reads longer than `maxReadLength`, or negative, end the connection with
  // TcpSocketError::readLengthOutOfRange instead of being attempted.
  // The socket waits where `loop` waits; its events run where `loop` runs handlers.
  static std::shared_ptr<TcpSocket> create(const asio::any_io_executor& loop,
                                           TcpSocketDelegate& delegate, std::size_t maxReadLength);
  TcpSocket(Passkey, const asio::any_io_executor& loop, TcpSocketDelegate& delegate,
            std::size_t maxReadLength);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Starts connecting to an IPv4 or IPv6 address. While connecting or connected
  // nothing changes and the result is false. A failure or time-out ends in the
  // disconnect event.
  bool connect(const std::string& host, std::uint16_t port, Timeout timeout);
  bool isConnected() const;

  // A write that misses its time-out ends the connection.
  void write(std::vector<std::uint8_t> bytes, Timeout timeout, long tag);
  // Exactly `length` bytes; missing the time-out ends the connection, since the
  // stream could no longer be read in step.
  void readExactly(std::int64_t length, Timeout timeout, long tag);
  // Whatever has arrived, at least one byte; when the time-out passes with
  // nothing arrived it completes with no bytes, and nothing of the stream is lost.
  void readAvailable(Timeout timeout, long tag);
  // Completes a read-available that is at the head of the queue and still
  // waiting, as if its time-out had just passed.
  void finishWaitingReadAvailable();
  // From now on, on this and every later connection, bytes are delivered as
  // they arrive, each receive as one data event with `tag`; queued reads are
  // then never served. For peers whose stream is cut into frames by the reader.
  void readContinuously(long tag);

  // Closes the connection and drops the queue. No event follows.
  void disconnect();

 private:
  enum class State { disconnected, connecting, connected };
  enum class Kind { write, readExactly, readAvailable };
  struct Operation {
    Kind kind;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::int64_t length;
    Timeout timeout;
    long tag;
    std::uint64_t id;
  };
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;

  void enqueue(Kind kind, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
               std::int64_t length, Timeout timeout, long tag);
  void scheduleServe();
  void serve();
  void watchWhileIdle(const ConnectionPtr& connection);
  bool isCurrent(const ConnectionPtr& connection) const;
  void armTimer(const Operation& operation);
  void onOperationTimedOut(std::uint64_t id);
  void startWrite(const Operation& operation);
  void startReceive(std::size_t wanted);
  void deliverReceived(std::size_t count);
  void onReceived(std::error_code error, std::size_t count);
  void deliver(std::vector<std::uint8_t> data);
  std::vector<std::uint8_t> takeFromInbox(std::size_t count);
  void end(std::error_code error);
  void closeConnection();

  const asio::any_io_executor loop_;
  TcpSocketDelegate& delegate_;
  const std::size_t maxReadLength_;
  State state_ = State::disconnected;
  ConnectionPtr connection_;
  std::deque<Operation> queue_;
  // Received but not yet taken by a read.
  std::vector<std::uint8_t> inbox_;
  std::uint64_t nextOperationId_ = 1;
  std::uint64_t timedOperationId_ = 0;
  bool serveScheduled_ = false;
  bool continuous_ = false;
  long continuousTag_ = 0;
};

}  // namespace tvq::platform
