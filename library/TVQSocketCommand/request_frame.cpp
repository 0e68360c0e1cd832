/*
 * Builds the byte frame of one command request by cutting the text at its first zero byte and
 * refusing payloads over the limit. The payload is then wrapped in the head byte, a 4-byte length,
 * one type byte and the end byte.
 */
#include "TVQSocketCommand/request_frame.h"

#include "platform/text/utf8.h"
#include "tvq/TVQDeviceRules.h"

namespace tvq::command {

static_assert(kMaxPayloadSize == kMaxPayloadBytes, "the published payload limit is the frame's");

std::optional<std::vector<std::uint8_t>> buildRequestFrame(std::uint32_t type,
                                                           const std::optional<std::string>& text) {
  const std::string_view payload = text ? platform::utf8UpToFirstZero(*text) : std::string_view();
  if (payload.size() > kMaxPayloadSize) return std::nullopt;

  const auto length = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> frame;
  frame.reserve(kHeaderSize + payload.size() + 1);
  frame.push_back(kFrameHead);
  // The length goes out little-endian, so a 300-byte payload gives the bytes 0x2C, 0x01, 0x00,
  // 0x00.
  for (int shift = 0; shift < 32; shift += 8) {
    frame.push_back(static_cast<std::uint8_t>(length >> shift));
  }
  frame.push_back(static_cast<std::uint8_t>(type & 0xFF));
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(kFrameEnd);
  return frame;
}

}  // namespace tvq::command
