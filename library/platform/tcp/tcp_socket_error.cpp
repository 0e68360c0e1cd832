/*
 * Names the TcpSocketError values in their own error category and turns them into std::error_code,
 * so they travel and compare alongside system errors.
 */
#include "platform/tcp/tcp_socket_error.h"

#include <string>

namespace tvq::platform {
namespace {

class TcpSocketCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tcp socket"; }
  std::string message(int value) const override {
    switch (static_cast<TcpSocketError>(value)) {
      case TcpSocketError::connectTimedOut:
        return "Attempt to connect to host timed out";
      case TcpSocketError::readTimedOut:
        return "Read operation timed out";
      case TcpSocketError::closedByPeer:
        return "Socket closed by remote peer";
      case TcpSocketError::hostNotFound:
        return "Host not found";
      case TcpSocketError::notAcknowledged:
        return "Bytes sent were never acknowledged by the peer";
    }
    // Reached by an int outside the enum's values, cast in from an error_code.
    return "Unknown socket error";
  }
};

}  // namespace

const std::error_category& tcpSocketCategory() {
  // One function-local instance, since error categories compare by address.
  static const TcpSocketCategory category;
  return category;
}

std::error_code make_error_code(TcpSocketError error) {
  // Found by argument-dependent lookup through the is_error_code_enum specialization, which lets a
  // TcpSocketError convert directly to std::error_code.
  return {static_cast<int>(error), tcpSocketCategory()};
}

}  // namespace tvq::platform
