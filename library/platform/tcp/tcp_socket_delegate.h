#pragma once

#include <cstdint>
#include <span>
#include <system_error>

namespace tvq::platform {

class TcpSocket;

// Receives a TcpSocket's events, always from a handler of the socket's loop,
// never from inside a call the delegate made on the socket.
class TcpSocketDelegate {
 public:
  virtual ~TcpSocketDelegate() = default;
  // The connection is established; writes made now go out at once.
  virtual void socketDidConnect(TcpSocket& socket) = 0;
  // Bytes as they arrived, in stream order: one receive each. They are the
  // socket's own buffer, valid until the event returns; no receive is pending
  // meanwhile.
  virtual void socketDidReadData(TcpSocket& socket, std::span<const std::uint8_t> data) = 0;
  // A writeSome() took less than it was offered; more fits now.
  virtual void socketIsWritable(TcpSocket&) {}
  // The peer will send nothing more; the disconnect event follows.
  virtual void socketDidCloseReadStream(TcpSocket& socket) = 0;
  // The connection ended or could not be made; `error` is empty when none applies.
  virtual void socketDidDisconnect(TcpSocket& socket, std::error_code error) = 0;
};

}  // namespace tvq::platform
