/*
 * Runs one TCP connection at a time on a non-blocking socket watched by the reactor. connect()
 * either uses a literal address at once or starts a lookup. tryNextAddress() then opens sockets in
 * turn until a connect is under way, and the writable event finishes it. After that, readiness
 * events resume writes and drive receive(). connectionSerial_ rises on every connect and close, so
 * lookup answers and queued failures from an earlier connection are ignored. lifetime_ lets queued
 * work see that the transport is gone. Failures found inside a channel call are reported later
 * from the queue; those found on the loop are reported at once.
 */
#include "TVQSocketCommand/reactor_transport.h"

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

#include "platform/log/log.h"
#include "platform/tcp/tcp_liveness.h"
#include "platform/tcp/tcp_socket_error.h"

namespace tvq::command {
namespace {

// Read at a time, on the stack: an idle connection holds no buffer.
constexpr std::size_t kReceiveChunk = 16 * 1024;

// In Asio's system category, as the host lookup reports its own.
std::error_code systemError(int number) { return {number, asio::error::get_system_category()}; }
// Must be read right after the failing call, before anything else can change errno.
std::error_code lastError() { return systemError(errno); }

}  // namespace

ReactorTransport::ReactorTransport(std::shared_ptr<platform::Reactor> reactor,
                                   const asio::any_io_executor& loop, TransportEvents& events)
    : reactor_(std::move(reactor)), events_(events), connectTimer_(*reactor_), resolver_(loop) {}

ReactorTransport::~ReactorTransport() { close(); }

void ReactorTransport::connect(const std::string& host, std::uint16_t port, Timeout timeout) {
  // A connect while already connecting or connected is ignored; close() must come first.
  if (state_ != State::disconnected) return;
  state_ = State::connecting;
  ++connectionSerial_;
  if (const auto address = platform::HostResolver::literal(host, port)) {
    // An address needs no lookup: connecting starts within this call.
    addresses_ = {*address};
    if (const auto failure = tryNextAddress({})) {
      // A failure on a literal address is reported from the loop, never inside the caller's
      // connect().
      failLater(failure);
      return;
    }
  } else {
    resolver_.resolve(
        host, port,
        [alive = std::weak_ptr<ReactorTransport*>(lifetime_), serial = connectionSerial_](
            std::error_code error, platform::HostResolver::Endpoints endpoints) {
          const auto self = alive.lock();
          if (self && (**self).connectionSerial_ == serial) {
            (**self).resolved(error, std::move(endpoints));
          }
        });
  }
  // A zero or negative timeout arms nothing; the attempt then ends only by success or by failure.
  if (timeout > Timeout::zero()) {
    connectTimer_.armAt(platform::Reactor::Clock::now() + timeout, [this] {
      // If the connection is already made or closed, a late firing does nothing.
      if (state_ == State::connecting) fail(platform::TcpSocketError::connectTimedOut);
    });
  }
}

void ReactorTransport::resolved(std::error_code error,
                                platform::HostResolver::Endpoints endpoints) {
  if (error) {
    fail(error);
    return;
  }
  addresses_ = std::move(endpoints);
  nextAddress_ = 0;
  if (const auto failure = tryNextAddress({})) fail(failure);
}

std::error_code ReactorTransport::tryNextAddress(std::error_code lastFailure) {
  while (nextAddress_ < addresses_.size()) {
    const auto& address = addresses_[nextAddress_++];
    // SOCK_NONBLOCK keeps connect from blocking the loop; SOCK_CLOEXEC closes the descriptor
    // across exec.
    socket_ = ::socket(address.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
      lastFailure = lastError();
      continue;
    }
    // Each frame is written whole: waiting to fill a segment only delays the answer.
    const int on = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    platform::watchPeerLiveness(socket_);
    // EINPROGRESS is the usual non-blocking result. Any other error moves on to the next address
    // and is kept as the last failure.
    if (::connect(socket_, address.data(), static_cast<socklen_t>(address.size())) < 0 &&
        errno != EINPROGRESS) {
      lastFailure = lastError();
      dropAttempt();
      continue;
    }
    // Connected at once or not, the outcome is read when the socket turns writable.
    watch_.emplace(*reactor_, socket_, static_cast<platform::Reactor::Watcher&>(*this));
    watch_->wantWrite(true);
    return {};
  }
  // With no error recorded, as for an empty address list, the result is hostNotFound.
  return lastFailure ? lastFailure : make_error_code(platform::TcpSocketError::hostNotFound);
}

void ReactorTransport::dropAttempt() {
  // Out of the reactor's set before the descriptor's number can be reused.
  watch_.reset();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

std::size_t ReactorTransport::writeSome(std::span<const std::uint8_t> bytes) {
  if (state_ != State::connected || bytes.empty()) return 0;
  // MSG_NOSIGNAL makes a write to a closed peer return EPIPE instead of raising SIGPIPE.
  const auto sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    // The error is reported later from the loop, so this write call returns normally first.
    failLater(lastError());
    return 0;
  }
  const auto taken = static_cast<std::size_t>(sent < 0 ? 0 : sent);
  // A short write asks for writability once; descriptorReady then clears the flag and tells the
  // channel it may write again.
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
    // End of stream or an error stops the loop without closing anything; the reactor's next
    // readiness lets receive() report it.
    if (count <= 0) break;
    arrived.insert(arrived.end(), chunk.begin(), chunk.begin() + count);
    // A read shorter than the chunk means the kernel buffer is empty for now.
    if (static_cast<std::size_t>(count) < chunk.size()) break;
  }
  return arrived;
}

platform::SendBacklog ReactorTransport::backlog() const {
  return state_ == State::connected ? platform::sendBacklog(socket_) : platform::SendBacklog{};
}

void ReactorTransport::close() {
  // Raising the serial here makes lookup answers and queued failures for this connection be
  // ignored.
  ++connectionSerial_;
  connectTimer_.cancel();
  resolver_.cancel();
  addresses_.clear();
  nextAddress_ = 0;
  dropAttempt();
  state_ = State::disconnected;
  waitingForRoom_ = false;
}

void ReactorTransport::descriptorReady(std::uint32_t events) {
  if (state_ == State::connecting) {
    finishConnecting();
    return;
  }
  if (state_ != State::connected) return;
  // The transportWritable() handler may close or destroy this transport, so both are checked
  // before receiving.
  const std::weak_ptr<ReactorTransport*> alive = lifetime_;
  const std::uint64_t serial = connectionSerial_;
  if ((events & EPOLLOUT) && waitingForRoom_) {
    waitingForRoom_ = false;
    watch_->wantWrite(false);
    events_.transportWritable();
    if (alive.expired() || serial != connectionSerial_) return;
  }
  // Error and hang-up are also routed to receive(), where recv returns the error or zero and the
  // end is reported from there.
  if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) receive();
}

void ReactorTransport::finishConnecting() {
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the result of the non-blocking connect; if getsockopt itself fails, its errno
  // is used instead.
  if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
  if (error != 0) {
    // The next address, if any, within what is left of the same deadline.
    dropAttempt();
    if (const auto failure = tryNextAddress(systemError(error))) fail(failure);
    return;
  }
  // The connect timer is cancelled and write interest dropped, so writability is asked for again
  // only after a short write.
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
    platform::logLine("socketDidCloseReadStream");
    // fail() closes the socket, so the readiness for this descriptor does not come back.
    fail(platform::TcpSocketError::closedByPeer);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    fail(lastError());
  }
}

void ReactorTransport::fail(std::error_code why) {
  // close() runs before the event, so the handler sees a disconnected transport and may call
  // connect() again.
  close();
  events_.transportClosed(why);
}

void ReactorTransport::failLater(std::error_code why) {
  // Never inside the channel's call: the event comes from the loop.
  reactor_->queue()->push(
      [alive = std::weak_ptr<ReactorTransport*>(lifetime_), serial = connectionSerial_, why] {
        // The captured serial drops the failure if the connection was closed or replaced before
        // the queue ran it.
        const auto self = alive.lock();
        if (self && (**self).connectionSerial_ == serial) (**self).fail(why);
      });
}

TransportFactory reactorTransportOn(std::shared_ptr<platform::Reactor> reactor,
                                    asio::any_io_executor loop) {
  // Every transport the factory builds shares the same reactor and loop.
  return [reactor = std::move(reactor), loop = std::move(loop)](TransportEvents& events) {
    return std::make_unique<ReactorTransport>(reactor, loop, events);
  };
}

}  // namespace tvq::command
