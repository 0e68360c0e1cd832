#include "TVQSocketCommand/answer.h"

#include "TVQSocketCommand/answer_text.h"
#include "TVQSocketCommand/answer_types.h"
#include "TVQSocketCommand/luminance_scale.h"
#include "platform/text/truth_value.h"

namespace tvq::command {
namespace {

std::optional<AnswerValue> valueOf(const AnswerType& row, std::span<const std::uint8_t> body) {
  switch (row.kind) {
    case AnswerKind::headerOnly:
    case AnswerKind::fileRequest:
      return std::monostate{};
    case AnswerKind::code:
      if (body.empty()) return std::nullopt;
      return int{body[0]};
    case AnswerKind::truth:
      return platform::truthValue(textWithoutKey(body, row.key));
    case AnswerKind::percent:
      return deviceScaleToPercentText(textWithoutKey(body, row.key));
    case AnswerKind::text:
      return textWithoutKey(body, row.key);
    case AnswerKind::info:
      return deviceInfoText(body);
  }
  return std::monostate{};
}

}  // namespace

Answer decodeAnswer(std::uint8_t type, std::span<const std::uint8_t> body) {
  Answer answer{type, body, std::monostate{}};
  if (const AnswerType* row = answerType(type)) answer.value = valueOf(*row, body);
  return answer;
}

}  // namespace tvq::command
