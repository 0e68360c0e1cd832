#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>

#include "tvq/TVQEventLoop.h"

namespace tvq::platform {

class Reactor;

// What the modules take of the loop they are given.
struct EventLoopAccess {
  // I/O objects are made with it, and everything posted goes to it: their waits
  // run where the loop waits, their handlers on the loop's thread.
  static asio::any_io_executor executor(const EventLoop& loop);
  // What serves the loop's sockets and timers on its thread.
  static std::shared_ptr<Reactor> reactor(const EventLoop& loop);
};

}  // namespace tvq::platform
