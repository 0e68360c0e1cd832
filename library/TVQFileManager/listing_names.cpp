#include "TVQFileManager/listing_names.h"

#include <cstdint>

#include "platform/text/mac_roman.h"

namespace tvq {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[pos]);
    std::size_t length = 1;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80) {
      ++pos;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (bytes.size() - pos < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<std::uint8_t>(bytes[pos + i]);
      if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return false;
    }
    pos += length;
  }
  return true;
}

}  // namespace

std::vector<std::string> namesAsUtf8(const std::vector<std::string>& deliveredNames) {
  std::vector<std::string> names;
  names.reserve(deliveredNames.size());
  for (const auto& delivered : deliveredNames) {
    auto bytes = platform::utf8ToMacRoman(delivered);
    names.push_back(bytes && isValidUtf8(*bytes) ? std::move(*bytes) : delivered);
  }
  return names;
}

}  // namespace tvq
