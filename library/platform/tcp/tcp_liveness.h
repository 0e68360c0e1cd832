#pragma once

#include <chrono>
#include <cstddef>

namespace tvq::platform {

// How a connection learns that its peer vanished (power cut, out of radio
// range) without a word of its own on the wire: the kernel probes an idle
// connection, and ends one whose bytes, or probes, the peer's TCP leaves
// unacknowledged. Neither wakes the process while the peer answers.
struct TcpLiveness {
  // The peer is one radio hop away and answers a probe within milliseconds:
  // five seconds of silence is long for it, and the probe costs two small
  // segments, so even thousands of idle connections cost little.
  static constexpr std::chrono::seconds kIdle{5};
  static constexpr std::chrono::seconds kInterval{2};
  // A few lost probes are weather on a radio link; three in a row are not.
  static constexpr int kProbes = 3;
  // Unacknowledged bytes, or probes, end the connection after this long: an
  // idle connection to a vanished peer ends 11 s after its last word.
  static constexpr std::chrono::seconds kUserTimeout = kIdle + kProbes * kInterval;
};

// Sets the above on a connected or connecting TCP socket; failures leave the
// connection as it is, watched only by what the application sees.
void watchPeerLiveness(int descriptor);

// What a connection holds of the bytes it was given. Bytes sent and never
// acknowledged mean a peer that is gone, or a link that is; bytes unsent mean
// a peer that takes nothing in, though its TCP answers.
struct SendBacklog {
  std::size_t unacknowledged = 0;  // sent, waiting for the peer's acknowledgement
  std::size_t unsent = 0;          // not sent yet: the peer has no room for them
};

// The socket's backlog; empty when it cannot be told.
SendBacklog sendBacklog(int descriptor);

}  // namespace tvq::platform
