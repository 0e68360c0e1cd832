#include "platform/tcp/tcp_socket.h"

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <utility>

#include "platform/tcp/tcp_socket_error.h"

namespace tvq::platform {

// Everything one connection's handlers touch. Handlers keep it alive, so the
// buffers they were given outlive them even after the socket has moved on.
struct TcpSocket::Connection {
  explicit Connection(const asio::any_io_executor& loop)
      : socket(loop), connectTimer(loop), operationTimer(loop), chunk(kFirstChunkSize) {}
  asio::ip::tcp::socket socket;
  asio::steady_timer connectTimer;
  asio::steady_timer operationTimer;
  std::vector<std::uint8_t> chunk;
  bool receiving = false;
  bool writing = false;
};

std::shared_ptr<TcpSocket> TcpSocket::create(const asio::any_io_executor& loop,
                                             TcpSocketDelegate& delegate,
                                             std::size_t maxReadLength) {
  return std::make_shared<TcpSocket>(Passkey{}, loop, delegate, maxReadLength);
}

TcpSocket::TcpSocket(Passkey, const asio::any_io_executor& loop, TcpSocketDelegate& delegate,
                     std::size_t maxReadLength)
    : loop_(loop), delegate_(delegate), maxReadLength_(maxReadLength) {}

TcpSocket::~TcpSocket() { closeConnection(); }

bool TcpSocket::connect(const std::string& host, std::uint16_t port, Timeout timeout) {
  if (state_ != State::disconnected) return false;
  state_ = State::connecting;
  connection_ = std::make_shared<Connection>(loop_);
  inbox_.clear();
  auto connection = connection_;
  std::weak_ptr<TcpSocket> weak = weak_from_this();

  std::error_code parseError;
  const auto address = asio::ip::make_address(host, parseError);
  if (parseError) {
    // Reported from the loop like every other failure, never from inside this call.
    asio::post(loop_, [weak, connection] {
      auto self = weak.lock();
      if (self && self->isCurrent(connection)) self->end(TcpSocketError::invalidHost);
    });
    return false;
  }

  connection->socket.async_connect(
      asio::ip::tcp::endpoint(address, port), [weak, connection](std::error_code error) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(connection)) return;
        if (error) {
          self->end(error);
          return;
        }
        connection->connectTimer.cancel();
        std::error_code ignored;
        connection->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        // Writes tried within the caller's call must never wait.
        connection->socket.non_blocking(true, ignored);
        self->state_ = State::connected;
        self->serve();
      });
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

bool TcpSocket::isConnected() const { return state_ == State::connected; }

void TcpSocket::write(std::vector<std::uint8_t> bytes, Timeout timeout, long tag) {
  // A short frame on an idle connection goes out within this call, which spares
  // the loop a completion; what the kernel does not take at once, and any
  // failure, takes the queued way, which reports from the loop.
  if (state_ == State::connected && queue_.empty() && !serveScheduled_ && !connection_->writing) {
    std::error_code error;
    const std::size_t sent = connection_->socket.write_some(asio::buffer(bytes), error);
    if (!error && sent == bytes.size()) return;
    if (!error) bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(sent));
  }
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  enqueue(Kind::write, std::move(shared), 0, timeout, tag);
}

void TcpSocket::readExactly(std::int64_t length, Timeout timeout, long tag) {
  enqueue(Kind::readExactly, nullptr, length, timeout, tag);
}

void TcpSocket::readAvailable(Timeout timeout, long tag) {
  enqueue(Kind::readAvailable, nullptr, 0, timeout, tag);
}

void TcpSocket::finishWaitingReadAvailable() {
  if (queue_.empty() || queue_.front().kind != Kind::readAvailable) return;
  const std::uint64_t id = queue_.front().id;
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  asio::post(loop_, [weak, connection = connection_, id] {
    auto self = weak.lock();
    if (!self || !self->isCurrent(connection) || !connection) return;
    if (self->queue_.empty() || self->queue_.front().id != id) return;
    self->deliver({});
    if (self->isCurrent(connection)) self->serve();
  });
}

void TcpSocket::readContinuously(long tag) {
  continuous_ = true;
  continuousTag_ = tag;
  if (state_ == State::connected) startReceive(kChunkSize);
}

void TcpSocket::disconnect() {
  closeConnection();
  state_ = State::disconnected;
  queue_.clear();
  inbox_.clear();
}

void TcpSocket::enqueue(Kind kind, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                        std::int64_t length, Timeout timeout, long tag) {
  queue_.push_back({kind, std::move(bytes), length, timeout, tag, nextOperationId_++});
  scheduleServe();
}

// Work queued by the delegate starts from the loop, so that events never arrive
// inside the delegate's own calls.
void TcpSocket::scheduleServe() {
  if (state_ != State::connected || serveScheduled_) return;
  serveScheduled_ = true;
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  asio::post(loop_, [weak, connection = connection_] {
    auto self = weak.lock();
    if (!self) return;
    self->serveScheduled_ = false;
    if (self->isCurrent(connection)) self->serve();
  });
}

bool TcpSocket::isCurrent(const ConnectionPtr& connection) const {
  return connection_ == connection;
}

void TcpSocket::serve() {
  const ConnectionPtr connection = connection_;
  while (state_ == State::connected && isCurrent(connection) && !queue_.empty()) {
    const Operation& head = queue_.front();
    switch (head.kind) {
      case Kind::write:
        armTimer(head);
        startWrite(head);
        return;
      case Kind::readExactly: {
        if (head.length < 0 || static_cast<std::uint64_t>(head.length) > maxReadLength_) {
          end(TcpSocketError::readLengthOutOfRange);
          return;
        }
        const auto length = static_cast<std::size_t>(head.length);
        if (inbox_.size() < length) {
          armTimer(head);
          // Whatever has arrived beyond this read waits in the inbox for the
          // next ones: a response's header, body and end usually come in one
          // segment, and one system call takes them all.
          startReceive(kChunkSize);
          return;
        }
        deliver(takeFromInbox(length));
        break;
      }
      case Kind::readAvailable:
        if (inbox_.empty()) {
          armTimer(head);
          startReceive(kChunkSize);
          return;
        }
        deliver(takeFromInbox(inbox_.size()));
        break;
    }
  }
  watchWhileIdle(connection);
}

// With nothing queued, a peer that closes would go unnoticed until the next
// request, which would then be lost with the connection. Bytes that arrive
// meanwhile wait in the inbox for the next read, up to the longest read allowed.
void TcpSocket::watchWhileIdle(const ConnectionPtr& connection) {
  if (state_ != State::connected || !isCurrent(connection)) return;
  if (continuous_ || (queue_.empty() && inbox_.size() < maxReadLength_)) {
    startReceive(kChunkSize);
  }
}

void TcpSocket::armTimer(const Operation& operation) {
  if (operation.timeout <= Timeout::zero() || timedOperationId_ == operation.id) return;
  timedOperationId_ = operation.id;
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  connection_->operationTimer.expires_after(operation.timeout);
  connection_->operationTimer.async_wait(
      [weak, connection = connection_, id = operation.id](std::error_code error) {
        if (error) return;
        auto self = weak.lock();
        if (self && self->isCurrent(connection)) self->onOperationTimedOut(id);
      });
}

void TcpSocket::onOperationTimedOut(std::uint64_t id) {
  if (queue_.empty() || queue_.front().id != id) return;
  switch (queue_.front().kind) {
    case Kind::write:
      end(TcpSocketError::writeTimedOut);
      return;
    case Kind::readExactly:
      end(TcpSocketError::readTimedOut);
      return;
    case Kind::readAvailable: {
      const ConnectionPtr connection = connection_;
      deliver({});
      if (isCurrent(connection)) serve();
      return;
    }
  }
}

void TcpSocket::startWrite(const Operation& operation) {
  if (connection_->writing) return;
  connection_->writing = true;
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  asio::async_write(connection_->socket, asio::buffer(*operation.bytes),
                    [weak, connection = connection_, bytes = operation.bytes, id = operation.id](
                        std::error_code error, std::size_t) {
                      auto self = weak.lock();
                      if (!self || !self->isCurrent(connection)) return;
                      connection->writing = false;
                      if (error) {
                        self->end(error);
                        return;
                      }
                      if (!self->queue_.empty() && self->queue_.front().id == id) {
                        self->queue_.pop_front();
                        self->timedOperationId_ = 0;
                        connection->operationTimer.cancel();
                      }
                      self->serve();
                    });
}

void TcpSocket::startReceive(std::size_t wanted) {
  if (connection_->receiving) return;
  connection_->receiving = true;
  const std::size_t size = std::min(wanted, connection_->chunk.size());
  std::weak_ptr<TcpSocket> weak = weak_from_this();
  connection_->socket.async_read_some(
      asio::buffer(connection_->chunk.data(), size),
      [weak, connection = connection_](std::error_code error, std::size_t count) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(connection)) return;
        connection->receiving = false;
        // A full buffer means more was waiting: take more at a time from now on.
        if (count == connection->chunk.size() && count < kChunkSize) {
          connection->chunk.resize(std::min(2 * count, kChunkSize));
        }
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
  if (continuous_) {
    deliverReceived(count);
    return;
  }
  inbox_.insert(inbox_.end(), connection->chunk.begin(),
                connection->chunk.begin() + static_cast<std::ptrdiff_t>(count));
  serve();
}

void TcpSocket::deliver(std::vector<std::uint8_t> data) {
  const long tag = queue_.front().tag;
  queue_.pop_front();
  timedOperationId_ = 0;
  connection_->operationTimer.cancel();
  delegate_.socketDidReadData(*this, std::move(data), tag);
}

void TcpSocket::deliverReceived(std::size_t count) {
  const ConnectionPtr connection = connection_;
  std::vector<std::uint8_t> data(connection->chunk.begin(),
                                 connection->chunk.begin() + static_cast<std::ptrdiff_t>(count));
  // Receiving again before the event, so that the stream is watched whatever
  // the delegate does meanwhile.
  startReceive(kChunkSize);
  delegate_.socketDidReadData(*this, std::move(data), continuousTag_);
}

std::vector<std::uint8_t> TcpSocket::takeFromInbox(std::size_t count) {
  std::vector<std::uint8_t> taken(inbox_.begin(),
                                  inbox_.begin() + static_cast<std::ptrdiff_t>(count));
  inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(count));
  return taken;
}

void TcpSocket::end(std::error_code error) {
  disconnect();
  delegate_.socketDidDisconnect(*this, error);
}

void TcpSocket::closeConnection() {
  const ConnectionPtr connection = std::exchange(connection_, nullptr);
  timedOperationId_ = 0;
  if (!connection) return;
  std::error_code ignored;
  connection->connectTimer.cancel();
  connection->operationTimer.cancel();
  connection->socket.close(ignored);
}

}  // namespace tvq::platform
