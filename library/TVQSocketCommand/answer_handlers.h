#pragma once

#include <cstdint>
#include <vector>

#include "TVQSocketCommand/answer.h"
#include "completion/request_completion.h"
#include "tvq/TVQCompletion.h"
#include "tvq/TVQError.h"

namespace tvq::command {

// Wraps the app's typed handler into the completion of a request. An empty
// handler gives an empty completion.

// The value of the answer as the table of answer types decodes it, the same
// that the delegate's callback receives. An answer without its value (a code
// answer with an empty body) ends the request with TVQErrc::malformedAnswer.
template <typename Value>
completion::RequestCompletion valueAnswer(TVQHandler<Value> handler) {
  if (!handler) return {};
  return completion::RequestCompletion(
      [handler = std::move(handler)](std::error_code error, const Answer& answer) {
        const Value* value = answer.value ? std::get_if<Value>(&*answer.value) : nullptr;
        if (!error && !value) error = TVQErrc::malformedAnswer;
        handler(error, error ? Value{} : *value);
      });
}

// The answer's body as it came, whatever its type.
completion::RequestCompletion bodyAnswer(TVQHandler<std::vector<std::uint8_t>> handler);
// Answers that are the header alone.
completion::RequestCompletion doneAnswer(TVQHandler<> handler);

}  // namespace tvq::command
