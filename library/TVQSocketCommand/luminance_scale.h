#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvq::command {

// The app speaks of brightness in percent, the device in 0 to 255. Both
// directions use the same double-precision factor, so that every percentage
// comes back unchanged from the device's scale.
std::int32_t percentToDeviceScale(std::int32_t percent);

// The device's number at the start of the text as a whole percentage in
// decimal digits; "0" when there is none.
std::string deviceScaleToPercentText(const std::optional<std::string>& text);

}  // namespace tvq::command
