/*
 * Wraps a handler that takes the raw body into a request completion, whatever the answer's type.
 */
#include "TVQSocketCommand/answer_handlers.h"

namespace tvq::command {

completion::RequestCompletion bodyAnswer(TVQHandler<std::vector<std::uint8_t>> handler) {
  if (!handler) return {};
  return completion::RequestCompletion(
      [handler = std::move(handler)](std::error_code error, const Answer& answer) {
        // The body is copied now because the span lives no longer than the frame; an error gives
        // an empty vector.
        handler(error, error ? std::vector<std::uint8_t>{}
                             : std::vector<std::uint8_t>(answer.body.begin(), answer.body.end()));
      });
}

}  // namespace tvq::command
