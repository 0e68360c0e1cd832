#include "TVQSocketCommand/answer_handlers.h"

#include "TVQSocketCommand/answer_text.h"
#include "TVQSocketCommand/luminance_scale.h"
#include "platform/text/truth_value.h"

namespace tvq::command {
namespace {

using completion::RequestCompletion;
using Body = std::span<const std::uint8_t>;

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
  return decoding(std::move(handler), [](Body body) { return deviceInfoText(body); });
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
