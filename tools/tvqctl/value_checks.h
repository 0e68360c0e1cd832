#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvqctl {

// Whole decimal numbers only: no sign, blanks, fraction or trailing text.
std::optional<std::int64_t> parseWholeNumber(std::string_view text, std::int64_t max);

// Seconds as a positive decimal number, e.g. "5" or "0.5".
std::optional<double> parseSeconds(std::string_view text);

// The names that the device plays; it asks for one of these endings.
bool isMediaFileName(std::string_view name);

// A name or path that an FTP server can take: non-empty, no control characters.
// Returns what is wrong, or an empty text.
std::string checkRemoteName(std::string_view what, std::string_view name);

// The text after the last "/", trailing "/" ignored, as the library names uploads.
std::string lastPathComponent(std::string_view path);

}  // namespace tvqctl
