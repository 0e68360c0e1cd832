#pragma once

#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "TVQSocketCommand/answer.h"
#include "TVQSocketCommand/answer_types.h"
#include "completion/request_completion.h"
#include "tvq/TVQCompletion.h"
#include "tvq/TVQError.h"

namespace tvq::command {

// The value of an answer of type `Type`; null when the answer lacks it.
template <ResponseType Type>
const AnswerValueOf<Type>* answerValue(const Answer& answer) {
  return answer.value ? std::get_if<AnswerValueOf<Type>>(&*answer.value) : nullptr;
}

// Wraps the app's typed handler into the completion of a request. An empty
// handler gives an empty completion.

// The value of an answer of type `Type` as the table of answer types decodes
// it, the same that the delegate's callback receives. A handler of another
// value type does not compile. An answer without its value (a code answer with
// an empty body) ends the request with TVQErrc::malformedAnswer.
template <ResponseType Type, typename Value>
completion::RequestCompletion valueAnswer(TVQHandler<Value> handler) {
  static_assert(std::is_same_v<Value, AnswerValueOf<Type>>,
                "the handler takes another value than this answer type carries");
  if (!handler) return {};
  return completion::RequestCompletion(
      [handler = std::move(handler)](std::error_code error, const Answer& answer) {
        const Value* value = answerValue<Type>(answer);
        if (!error && !value) error = TVQErrc::malformedAnswer;
        handler(error, error ? Value{} : *value);
      });
}

// An answer type that carries no value: the handler hears only how it ended.
template <ResponseType Type>
completion::RequestCompletion valueAnswer(TVQHandler<> handler) {
  static_assert(std::is_same_v<AnswerValueOf<Type>, std::monostate>,
                "this answer type carries a value that the handler does not take");
  if (!handler) return {};
  return completion::RequestCompletion(
      [handler = std::move(handler)](std::error_code error, const Answer&) { handler(error); });
}

// The answer's body as it came, whatever its type.
completion::RequestCompletion bodyAnswer(TVQHandler<std::vector<std::uint8_t>> handler);

}  // namespace tvq::command
