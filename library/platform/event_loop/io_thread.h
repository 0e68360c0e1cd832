#pragma once

#include <asio/io_context.hpp>

namespace tvq::platform {

// The one thread on which the sockets and timers of every external loop wait.
// It runs while at least one external loop exists. Its context is never
// destroyed: sockets held by handlers still on their way may outlive every loop.
class IoThread {
 public:
  static asio::io_context& context();
  // One call of each per external loop.
  static void acquire();
  static void release();
};

}  // namespace tvq::platform
