#include "TVQSocketCommand/reactor_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <asio/error.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/tcp/tcp_socket_error.h"

namespace tvq::command {
namespace {

// Read at a time, on the stack: an idle connection holds no buffer.
constexpr std::size_t kReceiveChunk = 16 * 1024;

// In Asio's system category, as the TCP transport reports them, so the channel
// reads both alike.
std::error_code systemError(int number) { return {number, asio::error::get_system_category()}; }
std::error_code lastError() { return systemError(errno); }

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

std::optional<Address> parseAddress(const std::string& host, std::uint16_t port) {
  Address address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address.length = sizeof(sockaddr_in);
    return address;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  return std::nullopt;
}

}  // namespace

ReactorTransport::ReactorTransport(std::shared_ptr<platform::Reactor> reactor,
                                   TransportEvents& events)
    : reactor_(std::move(reactor)), events_(events), connectTimer_(*reactor_) {}

ReactorTransport::~ReactorTransport() { close(); }

void ReactorTransport::connect(const std::string& host, std::uint16_t port, Timeout timeout) {
  if (state_ != State::disconnected) return;
  state_ = State::connecting;
  ++connectionSerial_;
  const auto address = parseAddress(host, port);
  if (!address) {
    // This transport takes address literals only: a name is not looked up here.
    failLater(platform::TcpSocketError::hostNotFound);
    return;
  }
  socket_ = ::socket(address->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    failLater(lastError());
    return;
  }
  // Each frame is written whole: waiting to fill a segment only delays the answer.
  const int on = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address->storage), address->length) <
          0 &&
      errno != EINPROGRESS) {
    failLater(lastError());
    return;
  }
  // Connected at once or not, the outcome is read when the socket turns writable.
  watch_.emplace(*reactor_, socket_, static_cast<platform::Reactor::Watcher&>(*this));
  watch_->wantWrite(true);
  if (timeout > Timeout::zero()) {
    connectTimer_.armAt(platform::Reactor::Clock::now() + timeout, [this] {
      if (state_ == State::connecting) fail(platform::TcpSocketError::connectTimedOut);
    });
  }
}

std::size_t ReactorTransport::writeSome(std::span<const std::uint8_t> bytes) {
  if (state_ != State::connected || bytes.empty()) return 0;
  const auto sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    failLater(lastError());
    return 0;
  }
  const auto taken = static_cast<std::size_t>(sent < 0 ? 0 : sent);
  if (taken < bytes.size() && !waitingForRoom_) {
    waitingForRoom_ = true;
    watch_->wantWrite(true);
  }
  return taken;
}

std::vector<std::uint8_t> ReactorTransport::takeArrived() {
  std::vector<std::uint8_t> arrived;
  if (state_ != State::connected) return arrived;
  std::array<std::uint8_t, kReceiveChunk> chunk;
  // The end of the stream, or a failure, stays for the reactor to report.
  for (;;) {
    const auto count = ::recv(socket_, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (count <= 0) break;
    arrived.insert(arrived.end(), chunk.begin(), chunk.begin() + count);
    if (static_cast<std::size_t>(count) < chunk.size()) break;
  }
  return arrived;
}

void ReactorTransport::close() {
  ++connectionSerial_;
  connectTimer_.cancel();
  // Out of the reactor's set before the descriptor's number can be reused.
  watch_.reset();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  state_ = State::disconnected;
  waitingForRoom_ = false;
}

void ReactorTransport::descriptorReady(std::uint32_t events) {
  if (state_ == State::connecting) {
    finishConnecting();
    return;
  }
  if (state_ != State::connected) return;
  const std::weak_ptr<ReactorTransport*> alive = lifetime_;
  const std::uint64_t serial = connectionSerial_;
  if ((events & EPOLLOUT) && waitingForRoom_) {
    waitingForRoom_ = false;
    watch_->wantWrite(false);
    events_.transportWritable();
    if (alive.expired() || serial != connectionSerial_) return;
  }
  if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) receive();
}

void ReactorTransport::finishConnecting() {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
  if (error != 0) {
    fail(systemError(error));
    return;
  }
  state_ = State::connected;
  connectTimer_.cancel();
  watch_->wantWrite(false);
  events_.transportConnected();
}

// One read per readiness: what is left keeps the descriptor ready for the next round.
void ReactorTransport::receive() {
  std::array<std::uint8_t, kReceiveChunk> chunk;
  const auto count = ::recv(socket_, chunk.data(), chunk.size(), MSG_DONTWAIT);
  if (count > 0) {
    events_.transportReceived(std::span(chunk.data(), static_cast<std::size_t>(count)));
  } else if (count == 0) {
    fail(platform::TcpSocketError::closedByPeer);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    fail(lastError());
  }
}

void ReactorTransport::fail(std::error_code why) {
  close();
  events_.transportClosed(why);
}

void ReactorTransport::failLater(std::error_code why) {
  // Never inside the channel's call: the event comes from the loop.
  reactor_->queue()->push(
      [alive = std::weak_ptr<ReactorTransport*>(lifetime_), serial = connectionSerial_, why] {
        const auto self = alive.lock();
        if (self && (**self).connectionSerial_ == serial) (**self).fail(why);
      });
}

TransportFactory reactorTransportOn(std::shared_ptr<platform::Reactor> reactor) {
  return [reactor = std::move(reactor)](TransportEvents& events) {
    return std::make_unique<ReactorTransport>(reactor, events);
  };
}

}  // namespace tvq::command
