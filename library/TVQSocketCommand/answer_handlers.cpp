#include "TVQSocketCommand/answer_handlers.h"

#include "TVQSocketCommand/luminance_scale.h"
#include "platform/text/clean_utf8.h"
#include "platform/text/truth_value.h"
#include "platform/text/utf8.h"

namespace tvq::command {
namespace {

using completion::RequestCompletion;
using Body = std::span<const std::uint8_t>;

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

std::optional<std::string> textWithoutKey(Body body, std::string_view key) {
  auto text = platform::decodeUtf8(body);
  if (text) *text = withoutKey(*text, key);
  return text;
}

// The handler gets the decoded value on an answer, a default one with an error.
template <typename Value, typename Decode>
RequestCompletion decoding(TVQHandler<Value> handler, Decode decode) {
  if (!handler) return {};
  return RequestCompletion(
      [handler = std::move(handler), decode](std::error_code error, Body body) {
        handler(error, error ? Value{} : decode(body));
      });
}

}  // namespace

RequestCompletion bodyAnswer(TVQHandler<std::vector<std::uint8_t>> handler) {
  return decoding(std::move(handler),
                  [](Body body) { return std::vector<std::uint8_t>(body.begin(), body.end()); });
}

RequestCompletion infoAnswer(TVQHandler<std::string> handler) {
  return decoding(std::move(handler), [](Body body) {
    std::optional<std::string> info = platform::decodeUtf8(body);
    if (!info) {
      const auto cleaned = platform::cleanUTF8(body);
      if (cleaned) info = platform::decodeUtf8(*cleaned);
    }
    return info.value_or("");
  });
}

RequestCompletion codeAnswer(TVQHandler<int> handler) {
  return decoding(std::move(handler), [](Body body) { return body.empty() ? -1 : int{body[0]}; });
}

RequestCompletion powerAnswer(TVQHandler<bool> handler) {
  return decoding(std::move(handler),
                  [](Body body) { return platform::truthValue(textWithoutKey(body, "Power=")); });
}

RequestCompletion luminanceAnswer(TVQHandler<std::string> handler) {
  return decoding(std::move(handler), [](Body body) {
    return deviceScaleToPercentText(textWithoutKey(body, "Luminance="));
  });
}

RequestCompletion keyedTextAnswer(TVQHandler<std::optional<std::string>> handler,
                                  std::string_view key) {
  return decoding(std::move(handler), [key](Body body) { return textWithoutKey(body, key); });
}

RequestCompletion doneAnswer(TVQHandler<> handler) {
  if (!handler) return {};
  return RequestCompletion(
      [handler = std::move(handler)](std::error_code error, Body) { handler(error); });
}

}  // namespace tvq::command
