#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tvqctl {

// Whether a TCP connection to the numeric address `host` and `port` is refused
// right now. Waits at most `limit` (a refusal comes back within a round trip);
// a host name, a connection accepted or an answer that does not come in time
// all give false, so the caller adds a cause only when it is certain.
bool connectionRefused(const std::string& host, std::uint16_t port,
                       std::chrono::milliseconds limit);

}  // namespace tvqctl
