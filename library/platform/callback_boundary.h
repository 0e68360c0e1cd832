#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/log/log.h"

namespace tvq::platform {

// Calls an app's callback if it is set. An exception thrown by the app must not
// unwind through the event loop or libcurl, so it stops here and is logged.
template <typename Callback, typename... Args>
void invokeCallback(const char* name, const Callback& callback, Args&&... args) {
  if (!callback) return;
  try {
    callback(std::forward<Args>(args)...);
  } catch (const std::exception& error) {
    logLine(std::string(name) + " threw: " + error.what());
  } catch (...) {
    logLine(std::string(name) + " threw an exception");
  }
}

}  // namespace tvq::platform
