#pragma once

#include <asio/any_io_executor.hpp>

#include "platform/event_loop/event_loop_access.h"
#include "platform/event_loop/io_thread.h"
#include "tvq/TVQEventLoop.h"

namespace tvq::test {

// The main loop's executor, as the library's objects made on it take it.
inline asio::any_io_executor mainLoopExecutor() {
  return platform::EventLoopAccess::executor(EventLoop::mainloop());
}

// For the tests' own Asio objects on the main loop (fake devices and servers,
// timers): they wait on the library's I/O thread, kept running from the first
// call on, and their handlers run on the main loop's thread, as the library's do.
inline asio::any_io_executor mainLoopIo() {
  static const auto keepsIoThread = platform::IoThread::use();
  return mainLoopExecutor();
}

}  // namespace tvq::test
