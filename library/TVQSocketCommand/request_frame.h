#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvq::command {

inline constexpr std::uint8_t kFrameHead = 0x7E;
inline constexpr std::uint8_t kFrameEnd = 0x7F;
inline constexpr std::size_t kHeaderSize = 6;
// The device takes frames of at most 1024 bytes.
inline constexpr std::size_t kMaxFrameSize = 1024;
inline constexpr std::size_t kMaxPayloadSize = kMaxFrameSize - kHeaderSize - 1;

// The request frame: 0x7E, the payload length (32-bit little-endian), the low 8
// bits of `type`, the payload up to its first zero byte, 0x7F. Absent when the
// payload does not fit a frame.
std::optional<std::vector<std::uint8_t>> buildRequestFrame(std::uint32_t type,
                                                           const std::optional<std::string>& text);

}  // namespace tvq::command
