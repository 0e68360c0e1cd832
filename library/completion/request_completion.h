#pragma once

#include "TVQSocketCommand/answer.h"
#include "completion/once_handler.h"

namespace tvq::completion {

// The handler of one command request: it takes the request's answer, decoded
// once for it and the delegate (see answer_handlers.h).
using RequestCompletion = OnceHandler<const command::Answer&>;

}  // namespace tvq::completion
