#pragma once

#include <string_view>

namespace tvq::platform {

// Writes one diagnostic line (no terminator) to the app's sink or standard error.
void logLine(std::string_view line);

}  // namespace tvq::platform
