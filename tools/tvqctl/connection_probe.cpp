#include "connection_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tvqctl {
namespace {

using Addresses = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

Addresses numericAddress(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Never a name lookup, which could wait on a name server for long.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    found = nullptr;
  }
  return {found, &::freeaddrinfo};
}

// The error of a connection attempt that ended within `limit`, 0 when it was
// accepted, -1 when it had not ended by then.
int connectError(int socket, const sockaddr* address, socklen_t length,
                 std::chrono::milliseconds limit) {
  if (::connect(socket, address, length) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd waiting{socket, POLLOUT, 0};
  if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return -1;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
  return error;
}

}  // namespace

bool connectionRefused(const std::string& host, std::uint16_t port,
                       std::chrono::milliseconds limit) {
  const auto address = numericAddress(host, port);
  if (!address) return false;
  const int socket =
      ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  const int error = connectError(socket, address->ai_addr, address->ai_addrlen, limit);
  ::close(socket);
  return error == ECONNREFUSED;
}

}  // namespace tvqctl
