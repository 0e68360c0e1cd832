/*
 * Decodes the body of one device answer a single time, so the delegate's callback and the
 * request's handler see the same value. decodeAnswer finds the row for the type through
 * visitAnswerRow. valueOf then reads the body at compile time by that row's kind.
 */
#include "TVQSocketCommand/answer.h"

#include "TVQSocketCommand/answer_text.h"
#include "TVQSocketCommand/answer_types.h"
#include "TVQSocketCommand/luminance_scale.h"
#include "platform/text/truth_value.h"

namespace tvq::command {
namespace {

// The value of the row's type, read as its kind says.
template <typename Row>
std::optional<typename Row::Value> valueOf(const Row& row, std::span<const std::uint8_t> body) {
  using enum AnswerKind;
  // Only the first byte counts: a body of 0x01 0x7F gives 1, and an empty body gives no value.
  if constexpr (Row::kind == code) {
    if (body.empty()) return std::nullopt;
    return int{body[0]};
  } else if constexpr (Row::kind == truth) {
    return platform::truthValue(textWithoutKey(body, row.key));
  } else if constexpr (Row::kind == percent) {
    return deviceScaleToPercentText(textWithoutKey(body, row.key));
  } else if constexpr (Row::kind == text) {
    return textWithoutKey(body, row.key);
  } else if constexpr (Row::kind == info) {
    return deviceInfoText(body);
  } else {
    // A kind added to AnswerKind without its own branch here stops compilation.
    static_assert(Row::kind == headerOnly || Row::kind == fileRequest);
    return std::monostate{};
  }
}

}  // namespace

Answer decodeAnswer(std::uint8_t type, std::span<const std::uint8_t> body) {
  // Starting as std::monostate means a type with no row still carries an empty value, not an
  // absent one.
  Answer answer{type, body, std::monostate{}};
  visitAnswerRow(type, [&](const auto& row) {
    if (auto value = valueOf(row, body)) {
      answer.value = std::move(*value);
    } else {
      // An absent value keeps the dispatcher from calling the delegate, and a valueAnswer
      // completion fails the request.
      answer.value.reset();
    }
  });
  return answer;
}

}  // namespace tvq::command
