#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "tvq/TVQExport.h"

// The process-wide main event loop. Every socket event and every callback of the
// library is delivered on the thread that runs this loop: the app's main thread.
// Drive it whichever way suits the app: block in run(), run it for a while, or
// poll it from another event loop.
namespace tvq::mainloop {

// Runs until stop() is called. Returns at once if called from inside a callback.
TVQ_EXPORT void run();

// Runs for at most `duration`, or until stop() is called.
TVQ_EXPORT void runFor(std::chrono::milliseconds duration);

// Runs until `done()` is true or `timeout` has passed; checks `done` after every
// handler. Returns the last value of `done()`.
TVQ_EXPORT bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Runs the handlers that are ready now without waiting; returns how many ran.
TVQ_EXPORT std::size_t poll();

// Makes run(), runFor() and runUntil() return as soon as possible. Thread-safe.
TVQ_EXPORT void stop();

}  // namespace tvq::mainloop
