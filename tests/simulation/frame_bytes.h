#pragma once

#include <cstdint>

namespace tvq::sim {

// The length field of a frame header: 32 bits, little-endian.
inline std::uint32_t littleEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

}  // namespace tvq::sim
