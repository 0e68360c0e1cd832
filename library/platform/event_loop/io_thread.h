#pragma once

#include <asio/io_context.hpp>
#include <memory>

namespace tvq::platform {

// The one thread on which Asio's objects wait, for every loop: the FTP
// sessions' timers and host name lookups. Their handlers run on their loop's
// thread, through the loop's queue (QueueExecutor). The command channels need
// no such thread: their loop's reactor serves their sockets and timers on the
// loop's thread, and the FTP transfers run on threads of their own.
//
// The thread runs only while something holds a Use: it starts with the first
// and is told to end with the last, so a process with no timer armed and no
// lookup under way runs no thread of the library's. Its context is never
// destroyed: sockets held by handlers still on their way may outlive every loop.
class IoThread {
 public:
  static asio::io_context& context();

  // Keeps the thread running while any copy lives. Taken where an operation
  // starts on the context and kept in its handler, so it ends once the handler
  // has run or been dropped. Never taken on the I/O thread itself (its
  // handlers only pass work on); ended from any thread, that one included.
  using Use = std::shared_ptr<void>;
  static Use use();
};

}  // namespace tvq::platform
