#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "tvq/TVQExport.h"

// The process-wide main event loop: the loop of every object made without one
// of its own (TVQEventLoop.h). Their callbacks and handlers run on the thread
// that drives this loop, normally the app's main thread, one at a time and never
// inside the call that made the request; objects made with another loop run
// nothing here. Drive it whichever way suits the app: block in run(), run it for
// a while, or poll it from another event loop.
//
// run(), runFor(), runUntil() and poll() must not be called from inside a
// callback of this loop: it is running there already, and a nested run would
// run other callbacks inside that one. stop() may be called from anywhere.
namespace tvq::mainloop {

// Runs until stop() is called.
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
