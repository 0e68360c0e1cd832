#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "tvq/TVQDeviceRules.h"

namespace tvqctl {

// Whole decimal numbers only: no sign, blanks, fraction or trailing text.
std::optional<std::int64_t> parseWholeNumber(std::string_view text, std::int64_t max);

// Seconds as a positive decimal number, e.g. "5" or "0.5".
std::optional<double> parseSeconds(std::string_view text);

// The names that the device plays: the library's rule.
inline bool isMediaFileName(std::string_view name) { return tvq::namesMediaFile(name); }

// The checks below return what is wrong, or an empty text.

// A text that the device can take: UTF-8, since its requests carry UTF-8 texts,
// and no NUL byte, which would end the text early.
std::string checkDeviceText(std::string_view what, std::string_view text);

// A name or path that an FTP server can take: non-empty UTF-8 without control
// characters.
std::string checkRemoteName(std::string_view what, std::string_view name);

// A name inside the media folder: a remote name that is not absolute, has no
// ".." segment and names more than the folder itself.
std::string checkMediaName(std::string_view what, std::string_view name);

// The texts of one request fit in one request frame.
inline constexpr std::size_t maxRequestTextBytes = tvq::kMaxPayloadBytes;
std::string checkRequestSize(std::string_view what,
                             std::initializer_list<std::string_view> requestTexts);

// The text after the last "/", trailing "/" ignored, as the library names uploads.
std::string lastPathComponent(std::string_view path);

}  // namespace tvqctl
