#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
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

  // Keeps the thread running while any copy lives. Never taken on the I/O
  // thread itself (its handlers only pass work on); ended from any thread,
  // that one included.
  using Use = std::shared_ptr<void>;
  static Use use();

  // The handler for an operation that waits on the thread: the thread runs
  // from this call until the operation ends there, and `handler` then runs on
  // `loop`. Nothing of the thread is kept while the handler waits in the loop's
  // queue, so a loop that is not being run holds no thread.
  template <typename Handler>
  static auto whileWaiting(asio::any_io_executor loop, Handler handler) {
    return asio::bind_executor(
        context().get_executor(),
        [use = use(), loop = std::move(loop), handler = std::move(handler)](auto... args) mutable {
          asio::post(loop, [handler = std::move(handler), args...]() mutable { handler(args...); });
          use.reset();
        });
  }
};

}  // namespace tvq::platform
