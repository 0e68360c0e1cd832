#pragma once

#include <cstdint>
#include <span>

#include "completion/once_handler.h"

namespace tvq::completion {

// The handler of one command request: it takes the body of the request's
// answer and decodes it itself (see answer_handlers.h).
using RequestCompletion = OnceHandler<std::span<const std::uint8_t>>;

}  // namespace tvq::completion
