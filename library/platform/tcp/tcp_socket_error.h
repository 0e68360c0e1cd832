#pragma once

#include <system_error>

namespace tvq::platform {

// Why the library ended a TCP connection by itself.
enum class TcpSocketError {
  connectTimedOut = 1,
  readTimedOut,
  closedByPeer,
  // The host is not an address and, as a name, gave none.
  hostNotFound,
  // Bytes sent stayed unacknowledged by the peer's TCP for as long as an answer may take.
  notAcknowledged,
};

const std::error_category& tcpSocketCategory();
std::error_code make_error_code(TcpSocketError error);

}  // namespace tvq::platform

template <>
struct std::is_error_code_enum<tvq::platform::TcpSocketError> : std::true_type {};
