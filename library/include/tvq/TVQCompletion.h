#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tvq/TVQError.h"
#include "tvq/TVQFailureReport.h"

namespace tvq {

// The handler of one request, in the style of Asio's completion handlers: it is
// called exactly once, on the thread of its object's loop (the main loop's
// unless the object was made with another, TVQEventLoop.h), with an empty error and the
// answer, or with the error (see TVQError.h) and a default value. It is never
// called from inside the call that made the request, even when the request is
// refused at once. Return quickly; an exception thrown by a handler is caught
// and logged by the library. A handler may make further requests.
template <typename... Answer>
using TVQHandler = std::function<void(std::error_code error, Answer... answer)>;

// Fraction of a transfer done so far, on the main loop's thread; an upload ends
// at exactly 1.0, before its handler is called.
using TVQProgressHandler = std::function<void(float progress)>;

// What a file request ends with.
struct TVQFileResult {
  // The names of a listing, as UTF-8 texts in the server's order; empty otherwise.
  std::vector<std::string> names;
  // Set when the error is TVQErrc::ftpFailure.
  std::optional<TVQFailureReport> failure;
};

// What an update ends with.
struct TVQUpdateResult {
  // The device's verdict on the uploaded file, 0 to 255.
  std::int32_t code = 0;
  // Set when the error is TVQErrc::ftpFailure.
  std::optional<TVQFailureReport> failure;
};

}  // namespace tvq
