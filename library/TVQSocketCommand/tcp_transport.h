#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>

#include "TVQSocketCommand/transport.h"
#include "platform/tcp/tcp_socket.h"

namespace tvq::command {

// The channel's transport in production: a TCP connection on the channel's loop.
class TcpTransport final : public Transport, private platform::TcpSocketDelegate {
 public:
  // The kernel's send buffer (it doubles it): some hundred request frames.
  static constexpr std::size_t kSendBuffer = 8 * 1024;

  TcpTransport(const asio::any_io_executor& loop, TransportEvents& events);
  ~TcpTransport() override;
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  void connect(const std::string& host, std::uint16_t port, Timeout timeout) override;
  bool isConnected() const override;
  std::size_t writeSome(std::span<const std::uint8_t> bytes) override;
  std::vector<std::uint8_t> takeArrived() override;
  platform::SendBacklog backlog() const override { return socket_->backlog(); }
  void close() override;

 private:
  void socketDidConnect(platform::TcpSocket& socket) override;
  void socketDidReadData(platform::TcpSocket& socket, std::span<const std::uint8_t> data) override;
  void socketIsWritable(platform::TcpSocket& socket) override;
  void socketDidCloseReadStream(platform::TcpSocket& socket) override;
  void socketDidDisconnect(platform::TcpSocket& socket, std::error_code error) override;

  TransportEvents& events_;
  // Its handlers hold it while they run, so it may outlive this object by one event.
  const std::shared_ptr<platform::TcpSocket> socket_;
};

// The factory of TcpTransports on `loop`.
TransportFactory tcpTransportOn(const asio::any_io_executor& loop);

}  // namespace tvq::command
