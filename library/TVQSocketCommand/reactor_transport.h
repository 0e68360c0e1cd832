#pragma once

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "TVQSocketCommand/transport.h"
#include "platform/event_loop/reactor.h"
#include "platform/tcp/host_resolver.h"

namespace tvq::command {

// The channel's TCP stream, on either loop: a non-blocking socket in the
// loop's reactor, read and written on the loop's thread when the reactor finds
// it ready, so that no thread of the library stands between the device and
// the channel. A host named rather than given as an address is looked up away
// from the loop's thread, and its addresses are tried in turn.
class ReactorTransport final : public Transport, private platform::Reactor::Watcher {
 public:
  // The kernel's send buffer (it doubles it): some hundred request frames.
  // Frames are small, and what the kernel holds can no longer be withdrawn
  // when its request is given up: the channel keeps the backlog itself.
  static constexpr int kSendBuffer = 8 * 1024;

  // `loop` runs its handlers on the reactor's thread: the lookup's answer comes there.
  ReactorTransport(std::shared_ptr<platform::Reactor> reactor, const asio::any_io_executor& loop,
                   TransportEvents& events);
  ~ReactorTransport() override;
  ReactorTransport(const ReactorTransport&) = delete;
  ReactorTransport& operator=(const ReactorTransport&) = delete;

  void connect(const std::string& host, std::uint16_t port, Timeout timeout) override;
  std::size_t writeSome(std::span<const std::uint8_t> bytes) override;
  std::vector<std::uint8_t> takeArrived() override;
  platform::SendBacklog backlog() const override;
  void close() override;

 private:
  enum class State { disconnected, connecting, connected };

  void descriptorReady(std::uint32_t events) override;
  void resolved(std::error_code error, platform::HostResolver::Endpoints endpoints);
  // Starts on the next address not yet tried; when none is left, returns why the last one failed.
  std::error_code tryNextAddress(std::error_code lastFailure);
  // Gives up the socket of an attempt, keeping the deadline and the addresses left.
  void dropAttempt();
  void finishConnecting();
  void receive();
  // Ends the connection and tells the channel, from the loop.
  void fail(std::error_code why);
  // Reports `why` from the loop later, unless the connection has moved on by then.
  void failLater(std::error_code why);

  const std::shared_ptr<platform::Reactor> reactor_;
  TransportEvents& events_;
  State state_ = State::disconnected;
  int socket_ = -1;
  std::optional<platform::Reactor::Watch> watch_;
  // One deadline over the lookup and every attempt.
  platform::Reactor::Timer connectTimer_;
  platform::HostResolver resolver_;
  platform::HostResolver::Endpoints addresses_;
  std::size_t nextAddress_ = 0;
  // A write that took less than offered waits for room, then says so.
  bool waitingForRoom_ = false;
  // Counts connections, so that work posted for one ignores the next.
  std::uint64_t connectionSerial_ = 0;
  // Handlers posted to the queue hold this weakly, to know whether the transport still exists.
  std::shared_ptr<ReactorTransport*> lifetime_ = std::make_shared<ReactorTransport*>(this);
};

// The factory of ReactorTransports served by `reactor`, whose queue `loop` posts to.
TransportFactory reactorTransportOn(std::shared_ptr<platform::Reactor> reactor,
                                    asio::any_io_executor loop);

}  // namespace tvq::command
