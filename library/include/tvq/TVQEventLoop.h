#pragma once

#include <cstddef>
#include <memory>

#include "tvq/TVQExport.h"

namespace tvq {

namespace platform {
struct EventLoopAccess;
}

// Where an object's callbacks and handlers run. A cheap copyable handle; objects
// keep a copy, so a loop lasts as long as anything made on it.
//
// With external(), the library waits for its sockets and timers on a thread of
// its own and hands every callback to the app's loop through descriptor(): it
// becomes readable only when something waits to run, and is never written while
// the library is idle, so the app's loop needs no timer. Operations are still
// called from the loop's thread, and no callback ever runs inside the call that
// made the request.
class TVQ_EXPORT EventLoop {
 public:
  // The library's own loop, driven by tvq::mainloop::run()/poll(). The default
  // for objects made without a loop (default constructors, defaultSocket()).
  static EventLoop mainloop();
  // A loop driven by the app's own loop (Qt, GLib, libuv, asyncio, ...): the app
  // watches descriptor() for readability and calls dispatch() on its loop's
  // thread whenever it is readable. The first thread that calls dispatch() is
  // the loop's thread: every callback runs there.
  static EventLoop external();

  // The descriptor to watch for readability; -1 for mainloop(). Owned by the
  // library; valid while any copy of this loop exists.
  int descriptor() const;
  // Runs every callback waiting now, on the calling thread; never blocks.
  // Returns how many ran.
  std::size_t dispatch() const;

  // Whether both handles name the same loop.
  bool operator==(const EventLoop& other) const { return impl_ == other.impl_; }
  bool operator!=(const EventLoop& other) const { return impl_ != other.impl_; }

  class TVQ_NO_EXPORT Impl;

 private:
  friend struct platform::EventLoopAccess;
  explicit EventLoop(std::shared_ptr<Impl> impl);

  std::shared_ptr<Impl> impl_;
};

}  // namespace tvq
