#include "platform/text/utf8.h"

#include <cstddef>

namespace tvq::platform {
namespace {

// Length of the sequence starting at bytes[at], or 0 when it is not valid there.
std::size_t validSequenceLength(std::span<const std::uint8_t> bytes, std::size_t at) {
  const std::uint8_t lead = bytes[at];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  if (bytes[at + 1] < low || bytes[at + 1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (bytes[at + i] < 0x80 || bytes[at + i] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool isValidUtf8(std::span<const std::uint8_t> bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = validSequenceLength(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool isValidUtf8(std::string_view text) {
  return isValidUtf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::string> decodeUtf8(std::span<const std::uint8_t> bytes) {
  if (!isValidUtf8(bytes)) return std::nullopt;
  // As characters, so that the bytes are copied as a block.
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string_view utf8UpToFirstZero(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

}  // namespace tvq::platform
