/*
 * Applies TcpLiveness's keepalive and user-timeout values to a raw descriptor and reads Linux's
 * send-queue counters; neither reports failure to its caller.
 */
#include "platform/tcp/tcp_liveness.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace tvq::platform {
namespace {

void setOption(int descriptor, int level, int name, int value) {
  ::setsockopt(descriptor, level, name, &value, sizeof value);
}

}  // namespace

void watchPeerLiveness(int descriptor) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  setOption(descriptor, SOL_SOCKET, SO_KEEPALIVE, 1);
  setOption(descriptor, IPPROTO_TCP, TCP_KEEPIDLE,
            static_cast<int>(seconds(TcpLiveness::kIdle).count()));
  setOption(descriptor, IPPROTO_TCP, TCP_KEEPINTVL,
            static_cast<int>(seconds(TcpLiveness::kInterval).count()));
  setOption(descriptor, IPPROTO_TCP, TCP_KEEPCNT, TcpLiveness::kProbes);
  // TCP_USER_TIMEOUT takes milliseconds: the 11 s timeout becomes 11000.
  setOption(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT,
            static_cast<int>(milliseconds(TcpLiveness::kUserTimeout).count()));
}

SendBacklog sendBacklog(int descriptor) {
  int held = 0;  // sent or not, not acknowledged
  int unsent = 0;
  // SIOCOUTQ counts bytes not yet acknowledged, SIOCOUTQNSD those not yet sent, so held 1500 and
  // unsent 500 give 1000 unacknowledged and 500 unsent; an inconsistent pair gives the empty
  // backlog.
  if (::ioctl(descriptor, SIOCOUTQ, &held) < 0 || ::ioctl(descriptor, SIOCOUTQNSD, &unsent) < 0 ||
      unsent < 0 || held < unsent) {
    return {};
  }
  return {static_cast<std::size_t>(held - unsent), static_cast<std::size_t>(unsent)};
}

}  // namespace tvq::platform
