#pragma once

#include <asio/io_context.hpp>

namespace tvq::platform {

// The one thread on which Asio's objects made for external loops wait: the
// FTP clients' sockets and timers, whose handlers then run on the app's thread
// through the loop's queue. The command channels need no such thread: the
// loop's reactor serves their sockets and timers on the app's thread. It runs
// while at least one external loop exists. Its context is never destroyed:
// sockets held by handlers still on their way may outlive every loop.
class IoThread {
 public:
  static asio::io_context& context();
  // One call of each per external loop.
  static void acquire();
  static void release();
};

}  // namespace tvq::platform
