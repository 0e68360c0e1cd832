#include "TVQSocketCommand/answer_text.h"

#include "platform/text/clean_utf8.h"
#include "platform/text/utf8.h"

namespace tvq::command {
namespace {

// Removes every occurrence of `key`, scanning the text once from the start.
std::string withoutKey(std::string_view text, std::string_view key) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, key.size()) == key) {
      at += key.size();
    } else {
      result += text[at++];
    }
  }
  return result;
}

}  // namespace

std::optional<std::string> textWithoutKey(std::span<const std::uint8_t> body,
                                          std::string_view key) {
  auto text = platform::decodeUtf8(body);
  if (text) *text = withoutKey(*text, key);
  return text;
}

std::string deviceInfoText(std::span<const std::uint8_t> body) {
  std::optional<std::string> info = platform::decodeUtf8(body);
  if (!info) {
    const auto cleaned = platform::cleanUTF8(body);
    if (cleaned) info = platform::decodeUtf8(*cleaned);
  }
  return info.value_or("");
}

}  // namespace tvq::command
