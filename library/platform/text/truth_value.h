#pragma once

#include <optional>
#include <string_view>

namespace tvq::platform {

// True when, after leading white space and an optional sign followed by any
// number of zeros, the text begins with Y, y, T, t or a digit 1 to 9; false
// otherwise and for an absent text.
bool truthValue(std::optional<std::string_view> text);

}  // namespace tvq::platform
