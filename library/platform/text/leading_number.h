#pragma once

#include <cstdint>
#include <string_view>

namespace tvq::platform {

// The decimal integer at the start of the text: leading white space skipped, an
// optional sign, the digits that follow; the rest is ignored. 0 when the text
// does not begin with a number; clamped to the 32-bit range.
std::int32_t leadingInt32(std::string_view text);

// The decimal number at the start of the text: leading white space skipped, an
// optional sign, digits with an optional fraction and exponent; the rest is
// ignored. 0 when the text does not begin with a number. Independent of the locale.
float leadingFloat(std::string_view text);

// Truncates toward zero, clamping to the 32-bit range (NaN gives 0).
std::int32_t truncateToInt32(double value);

}  // namespace tvq::platform
