#pragma once

#include <string>
#include <string_view>

namespace tvqctl {

// The text made harmless for a terminal: control characters (C0, DEL and the
// C1 range) and bytes that are not UTF-8 are shown as \xNN or \u{NN}, so that a
// device's text cannot move the cursor, retitle the window or hide output.
std::string escapedForTerminal(std::string_view text);

}  // namespace tvqctl
