#pragma once

#include <cstdint>
#include <system_error>
#include <vector>

namespace tvq::platform {

class TcpSocket;

// Receives a TcpSocket's events, always from a handler of the socket's loop,
// never from inside a call the delegate made on the socket.
class TcpSocketDelegate {
 public:
  virtual ~TcpSocketDelegate() = default;
  // One completed read, with the tag it was queued with.
  virtual void socketDidReadData(TcpSocket& socket, std::vector<std::uint8_t> data, long tag) = 0;
  // The peer will send nothing more; the disconnect event follows.
  virtual void socketDidCloseReadStream(TcpSocket& socket) = 0;
  // The connection ended or could not be made; `error` is empty when none applies.
  virtual void socketDidDisconnect(TcpSocket& socket, std::error_code error) = 0;
};

}  // namespace tvq::platform
