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
// With external(), descriptor() stands for everything the library waits for on
// that loop: the command channel's socket and timers, and the work that its
// other threads (the FTP clients') hand over. It becomes readable only when
// something is ready, and no timer of the library's is set while nothing waits
// for one, so an idle library never wakes the app's loop. dispatch() reads and
// writes the socket and runs the callbacks on the app's thread without waiting.
// Operations are called from the loop's thread, and no callback ever runs
// inside the call that made the request.
class TVQ_EXPORT EventLoop {
 public:
  // The library's own loop, driven by tvq::mainloop::run()/poll(), which wait
  // in a descriptor of the same kind themselves. The default for objects made
  // without a loop (default constructors, defaultSocket()).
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
