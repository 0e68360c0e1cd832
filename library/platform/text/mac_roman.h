#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tvq::platform {

// Mac OS Roman gives every byte value exactly one character, so any byte string
// has a reading, and reading then encoding gives the same bytes back.

// The UTF-8 text of `bytes` read one byte per Mac OS Roman character.
std::string macRomanToUtf8(std::string_view bytes);

// The Mac OS Roman bytes of a UTF-8 text; empty when the text is not valid UTF-8
// or holds a character that Mac OS Roman cannot represent.
std::optional<std::string> utf8ToMacRoman(std::string_view text);

}  // namespace tvq::platform
