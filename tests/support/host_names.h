#pragma once

#include <string>

namespace tvq::test {

// A name that never resolves, refused before any name server is asked: a DNS
// label holds at most 63 bytes, and ".invalid" names nothing anywhere.
inline const std::string kUnresolvableHost = std::string(64, 'x') + ".invalid";

}  // namespace tvq::test
