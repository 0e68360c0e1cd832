#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace tvq::test {

// A network of the calling thread's own, and of the threads it starts from
// then on: its loopback can be taken down and brought up again, which drops
// every packet on it and lets them through again, as a display that loses
// power or goes out of range, and comes back, does to its TCP peer. Entering
// one needs the right to make namespaces (root).
class PrivateNetwork {
 public:
  // Enters a fresh network with its loopback up; why not, when it cannot.
  static std::optional<std::string> enter() {
    if (::unshare(CLONE_NEWNET) != 0) {
      return std::string("no network namespace of its own: ") + std::strerror(errno);
    }
    return setLoopback(true);
  }

  // Packets on the loopback are dropped while it is down; connections stay.
  static std::optional<std::string> setLoopback(bool up) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::optional<std::string> failure;
    if (::ioctl(probe, SIOCGIFFLAGS, &request) != 0) {
      failure = std::string("reading the loopback's flags: ") + std::strerror(errno);
    } else {
      if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
      } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
      }
      if (::ioctl(probe, SIOCSIFFLAGS, &request) != 0) {
        failure = std::string("setting the loopback's flags: ") + std::strerror(errno);
      }
    }
    ::close(probe);
    return failure;
  }
};

}  // namespace tvq::test
