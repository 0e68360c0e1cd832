#include "TVQSocketCommand/answer_text.h"

#include <algorithm>

#include "platform/text/clean_utf8.h"
#include "platform/text/utf8.h"

namespace tvq::command {
namespace {

// Removes every occurrence of `key`, scanning the text once from the start
// (what a removal joins is not looked at again), in place.
void removeKey(std::string& text, std::string_view key) {
  if (key.empty()) return;
  std::size_t kept = text.find(key);
  if (kept == std::string::npos) return;
  for (std::size_t at = kept; at < text.size();) {
    at += key.size();
    const std::size_t next = std::min(text.find(key, at), text.size());
    // Moved down over what was removed: the target never lies past the source.
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(at),
              text.begin() + static_cast<std::ptrdiff_t>(next),
              text.begin() + static_cast<std::ptrdiff_t>(kept));
    kept += next - at;
    at = next;
  }
  text.resize(kept);
}

}  // namespace

std::optional<std::string> textWithoutKey(std::span<const std::uint8_t> body,
                                          std::string_view key) {
  auto text = platform::decodeUtf8(body);
  if (text) removeKey(*text, key);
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
