#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "completion/request_completion.h"
#include "tvq/TVQCompletion.h"

namespace tvq::command {

// Wraps the app's typed handler into the completion of a request: each decodes
// the answer's body as the matching delegate callback receives it. An empty
// handler gives an empty completion.
completion::RequestCompletion bodyAnswer(TVQHandler<std::vector<std::uint8_t>> handler);
completion::RequestCompletion infoAnswer(TVQHandler<std::string> handler);
// The first byte of the body, 0 to 255, or -1 for an empty body.
completion::RequestCompletion codeAnswer(TVQHandler<int> handler);
completion::RequestCompletion powerAnswer(TVQHandler<bool> handler);
completion::RequestCompletion luminanceAnswer(TVQHandler<std::string> handler);
// The body's text with every occurrence of `key` removed; absent when not UTF-8.
completion::RequestCompletion keyedTextAnswer(TVQHandler<std::optional<std::string>> handler,
                                              std::string_view key);
// Answers that are the header alone.
completion::RequestCompletion doneAnswer(TVQHandler<> handler);

}  // namespace tvq::command
