#include "platform/tcp/tcp_socket.h"

#include <algorithm>
#include <array>
#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <utility>

#include "platform/tcp/tcp_liveness.h"
#include "platform/tcp/tcp_socket_error.h"

namespace tvq::platform {

// Everything one connection's handlers touch. Handlers keep it alive, so the
// buffers they were given outlive them even after the socket has moved on.
struct TcpSocket::Connection {
  explicit Connection(const asio::any_io_executor& loop)
      : resolver(loop),
        socket(loop),
        connectTimer(loop),
        writeTimer(loop),
        chunk(kFirstChunkSize) {}
  HostResolver resolver;
  asio::ip::tcp::socket socket;
  asio::steady_timer connectTimer;
  asio::steady_timer writeTimer;
  std::vector<std::uint8_t> chunk;
  bool receiving = false;
  bool writing = false;
  bool waitingWritable = false;
};

std::shared_ptr<TcpSocket> TcpSocket::create(const asio::any_io_executor& loop,
                                             TcpSocketDelegate& delegate) {
  return std::make_shared<TcpSocket>(Passkey{}, loop, delegate);
}

TcpSocket::TcpSocket(Passkey, const asio::any_io_executor& loop, TcpSocketDelegate& delegate)
    : loop_(loop), delegate_(delegate) {}

TcpSocket::~TcpSocket() { closeConnection(); }

bool TcpSocket::connect(const std::string& host, std::uint16_t port, Timeout timeout) {
  if (state_ != State::disconnected) return false;
  state_ = State::connecting;
  connection_ = std::make_shared<Connection>(loop_);
  auto connection = connection_;
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  // An address goes out within this call, as it always did: no lookup, no turn of the loop.
  if (const auto endpoint = HostResolver::literal(host, port)) {
    connectToAny(connection, {*endpoint});
  } else {
    connection->resolver.resolve(
        host, port, [weak, connection](std::error_code error, HostResolver::Endpoints endpoints) {
          auto self = weak.lock();
          if (!self || !self->isCurrent(connection)) return;
          if (error) {
            self->end(error);
            return;
          }
          self->connectToAny(connection, std::move(endpoints));
        });
  }
  // One time-out for the whole attempt: the lookup and every address tried.
  if (timeout > Timeout::zero()) {
    connection->connectTimer.expires_after(timeout);
    connection->connectTimer.async_wait([weak, connection](std::error_code error) {
      if (error) return;
      auto self = weak.lock();
      if (!self || !self->isCurrent(connection) || self->state_ != State::connecting) return;
      self->end(TcpSocketError::connectTimedOut);
    });
  }
  return true;
}

// A name may stand for several addresses (IPv6 and IPv4, say), of which the
// device listens on some only: each is tried in turn, and the last failure is reported.
void TcpSocket::connectToAny(const ConnectionPtr& connection, HostResolver::Endpoints endpoints) {
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  asio::async_connect(connection->socket, endpoints,
                      [weak, connection](std::error_code error, const asio::ip::tcp::endpoint&) {
                        auto self = weak.lock();
                        if (!self || !self->isCurrent(connection)) return;
                        if (error) {
                          self->end(error);
                          return;
                        }
                        self->onConnected(connection);
                      });
}

void TcpSocket::onConnected(const ConnectionPtr& connection) {
  connection->connectTimer.cancel();
  std::error_code ignored;
  connection->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  watchPeerLiveness(connection->socket.native_handle());
  if (sendBufferLimit_ > 0) {
    connection->socket.set_option(
        asio::socket_base::send_buffer_size(static_cast<int>(sendBufferLimit_)), ignored);
  }
  // Writes tried within the caller's call must never wait.
  connection->socket.non_blocking(true, ignored);
  state_ = State::connected;
  // The stream is watched from the start: a peer may send first, or close.
  startReceive();
  delegate_.socketDidConnect(*this);
  if (isCurrent(connection)) writeNext();
}

bool TcpSocket::isConnected() const { return state_ == State::connected; }

void TcpSocket::write(std::vector<std::uint8_t> bytes, Timeout timeout) {
  // A short frame on an idle connection goes out within this call, which spares
  // the loop a completion; what the kernel does not take at once, and any
  // failure, takes the queued way, which reports from the loop.
  if (state_ == State::connected && writes_.empty() && !writesScheduled_ && !connection_->writing) {
    std::error_code error;
    const std::size_t sent = connection_->socket.write_some(asio::buffer(bytes), error);
    if (!error && sent == bytes.size()) return;
    if (!error) bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(sent));
  }
  writes_.push_back({std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), timeout,
                     nextWriteId_++});
  scheduleWrites();
}

std::size_t TcpSocket::writeSome(std::span<const std::uint8_t> bytes) {
  if (state_ != State::connected || bytes.empty()) return 0;
  std::error_code error;
  const std::size_t sent =
      connection_->socket.write_some(asio::buffer(bytes.data(), bytes.size()), error);
  if (error == asio::error::would_block || (!error && sent < bytes.size())) {
    waitWritable();
  } else if (error) {
    failLater(error);
  }
  return error ? 0 : sent;
}

void TcpSocket::waitWritable() {
  if (connection_->waitingWritable) return;
  connection_->waitingWritable = true;
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  connection_->socket.async_wait(asio::socket_base::wait_write,
                                 [weak, connection = connection_](std::error_code error) {
                                   auto self = weak.lock();
                                   if (!self || !self->isCurrent(connection)) return;
                                   connection->waitingWritable = false;
                                   // A failure shows in the next write, or in the receive.
                                   if (!error) self->delegate_.socketIsWritable(*self);
                                 });
}

// Reported from the loop like every other failure, never from inside the caller's call.
void TcpSocket::failLater(std::error_code error) {
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  asio::post(loop_, [weak, connection = connection_, error] {
    auto self = weak.lock();
    if (self && self->isCurrent(connection)) self->end(error);
  });
}

std::vector<std::uint8_t> TcpSocket::takeArrived() {
  std::vector<std::uint8_t> arrived;
  // Every read of the socket runs on the loop's thread, the pending receive's
  // included, so reading here keeps the stream in order.
  if (state_ != State::connected) return arrived;
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    std::error_code error;
    const std::size_t count = connection_->socket.read_some(asio::buffer(chunk), error);
    // The pending receive finds the end, or the error, in its turn.
    if (error || count == 0) return arrived;
    arrived.insert(arrived.end(), chunk.begin(),
                   chunk.begin() + static_cast<std::ptrdiff_t>(count));
  }
}

SendBacklog TcpSocket::backlog() const {
  return state_ == State::connected ? sendBacklog(connection_->socket.native_handle())
                                    : SendBacklog{};
}

void TcpSocket::disconnect() {
  closeConnection();
  state_ = State::disconnected;
  writes_.clear();
}

// Writes queued by the delegate start from the loop, so that events never
// arrive inside the delegate's own calls.
void TcpSocket::scheduleWrites() {
  if (state_ != State::connected || writesScheduled_) return;
  writesScheduled_ = true;
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  asio::post(loop_, [weak, connection = connection_] {
    auto self = weak.lock();
    if (!self) return;
    self->writesScheduled_ = false;
    if (self->isCurrent(connection)) self->writeNext();
  });
}

bool TcpSocket::isCurrent(const ConnectionPtr& connection) const {
  return connection_ == connection;
}

void TcpSocket::writeNext() {
  if (state_ != State::connected || writes_.empty() || connection_->writing) return;
  const Write& head = writes_.front();
  armTimer(head);
  connection_->writing = true;
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  asio::async_write(connection_->socket, asio::buffer(*head.bytes),
                    [weak, connection = connection_, bytes = head.bytes, id = head.id](
                        std::error_code error, std::size_t) {
                      auto self = weak.lock();
                      if (!self || !self->isCurrent(connection)) return;
                      connection->writing = false;
                      if (error) {
                        self->end(error);
                        return;
                      }
                      if (!self->writes_.empty() && self->writes_.front().id == id) {
                        self->writes_.pop_front();
                        self->timedWriteId_ = 0;
                        connection->writeTimer.cancel();
                      }
                      self->writeNext();
                    });
}

void TcpSocket::armTimer(const Write& write) {
  if (write.timeout <= Timeout::zero() || timedWriteId_ == write.id) return;
  timedWriteId_ = write.id;
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  connection_->writeTimer.expires_after(write.timeout);
  connection_->writeTimer.async_wait(
      [weak, connection = connection_, id = write.id](std::error_code error) {
        if (error) return;
        auto self = weak.lock();
        if (self && self->isCurrent(connection)) self->onWriteTimedOut(id);
      });
}

void TcpSocket::onWriteTimedOut(std::uint64_t id) {
  if (!writes_.empty() && writes_.front().id == id) end(TcpSocketError::writeTimedOut);
}

// A receive is pending while connected, except while its bytes are being
// delivered, so that the peer's bytes, its close and any failure are heard.
void TcpSocket::startReceive() {
  if (connection_->receiving) return;
  connection_->receiving = true;
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  connection_->socket.async_read_some(
      asio::buffer(connection_->chunk),
      [weak, connection = connection_](std::error_code error, std::size_t count) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(connection)) return;
        connection->receiving = false;
        self->onReceived(error, count);
      });
}

void TcpSocket::onReceived(std::error_code error, std::size_t count) {
  const ConnectionPtr connection = connection_;
  if (error == asio::error::eof) {
    delegate_.socketDidCloseReadStream(*this);
    if (isCurrent(connection)) end(TcpSocketError::closedByPeer);
    return;
  }
  if (error) {
    end(error);
    return;
  }
  // The delegate reads the bytes where they were received, and the next
  // receive starts once it has returned: no copy, one buffer. Everything runs
  // on the loop's thread, so the stream stays in order whatever the delegate
  // reads meanwhile (takeArrived()).
  delegate_.socketDidReadData(*this,
                              std::span<const std::uint8_t>(connection->chunk.data(), count));
  // The delegate may have ended or replaced the connection.
  if (!isCurrent(connection)) return;
  // A full buffer means more was waiting: take more at a time from now on.
  if (count == connection->chunk.size() && count < kChunkSize) {
    connection->chunk.resize(std::min(2 * count, kChunkSize));
  }
  startReceive();
}

void TcpSocket::end(std::error_code error) {
  disconnect();
  delegate_.socketDidDisconnect(*this, error);
}

void TcpSocket::closeConnection() {
  const ConnectionPtr connection = std::exchange(connection_, nullptr);
  timedWriteId_ = 0;
  if (!connection) return;
  std::error_code ignored;
  connection->resolver.cancel();
  connection->connectTimer.cancel();
  connection->writeTimer.cancel();
  connection->socket.close(ignored);
}

}  // namespace tvq::platform
