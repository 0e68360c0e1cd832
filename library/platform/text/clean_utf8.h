#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tvq::platform {

// The same bytes with every invalid UTF-8 sequence removed (an incomplete
// sequence at the end included); absent, with a log line, only when the
// converter itself fails.
std::optional<std::vector<std::uint8_t>> cleanUTF8(std::span<const std::uint8_t> data);

}  // namespace tvq::platform
