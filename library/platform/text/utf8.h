#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tvq::platform {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::span<const std::uint8_t> bytes);
bool isValidUtf8(std::string_view text);

// The text the bytes spell, or absent when they are not valid UTF-8.
std::optional<std::string> decodeUtf8(std::span<const std::uint8_t> bytes);

// The bytes of a text up to, not including, its first zero byte.
std::string_view utf8UpToFirstZero(std::string_view text);

}  // namespace tvq::platform
