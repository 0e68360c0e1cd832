#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tvq::command {

// The texts that answers carry, decoded the same way for the delegate's
// callbacks and for the request handlers.

// The body as UTF-8 with every occurrence of `key` removed; absent when the
// body is not UTF-8.
std::optional<std::string> textWithoutKey(std::span<const std::uint8_t> body, std::string_view key);

// The device's information text; invalid sequences are dropped rather than
// losing the whole text.
std::string deviceInfoText(std::span<const std::uint8_t> body);

}  // namespace tvq::command
