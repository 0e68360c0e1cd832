#include "TVQSocketCommand/tcp_transport.h"

#include "platform/log/log.h"

namespace tvq::command {

TcpTransport::TcpTransport(const asio::any_io_executor& loop, TransportEvents& events)
    : events_(events), socket_(platform::TcpSocket::create(loop, *this)) {
  // Frames are small, and what the kernel holds can no longer be withdrawn
  // when its request is given up: the channel keeps the backlog itself.
  socket_->limitSendBuffer(kSendBuffer);
}

// No event reaches this object once it is gone: a closed socket reports nothing.
TcpTransport::~TcpTransport() { socket_->disconnect(); }

void TcpTransport::connect(const std::string& host, std::uint16_t port, Timeout timeout) {
  socket_->connect(host, port, timeout);
}

bool TcpTransport::isConnected() const { return socket_->isConnected(); }

std::size_t TcpTransport::writeSome(std::span<const std::uint8_t> bytes) {
  return socket_->writeSome(bytes);
}

std::vector<std::uint8_t> TcpTransport::takeArrived() { return socket_->takeArrived(); }

void TcpTransport::close() { socket_->disconnect(); }

void TcpTransport::socketDidConnect(platform::TcpSocket&) { events_.transportConnected(); }

void TcpTransport::socketDidReadData(platform::TcpSocket&, std::span<const std::uint8_t> data) {
  events_.transportReceived(data);
}

void TcpTransport::socketIsWritable(platform::TcpSocket&) { events_.transportWritable(); }

void TcpTransport::socketDidCloseReadStream(platform::TcpSocket&) {
  platform::logLine("socketDidCloseReadStream");
}

void TcpTransport::socketDidDisconnect(platform::TcpSocket&, std::error_code error) {
  events_.transportClosed(error);
}

TransportFactory tcpTransportOn(const asio::any_io_executor& loop) {
  return [loop](TransportEvents& events) -> std::unique_ptr<Transport> {
    return std::make_unique<TcpTransport>(loop, events);
  };
}

}  // namespace tvq::command
