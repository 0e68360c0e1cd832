#pragma once

#include <uv.h>

#include "tvq/TVQEventLoop.h"

namespace tvq {

// Drives the library from a libuv loop: every callback and handler of the
// objects made on loop() runs on the thread that runs `uvLoop`. Create it
// before those objects, destroy it after them; the watch is closed by the
// uvLoop's next iteration, as every libuv handle is.
//
//   tvq::UvLoop uvLoop(uv_default_loop());
//   tvq::TVQSocketCommand command(settings, uvLoop.loop());
class UvLoop {
 public:
  explicit UvLoop(uv_loop_t* uvLoop) : watch_(new Watch{{}, EventLoop::external()}) {
    watch_->handle.data = watch_;
    uv_poll_init(uvLoop, &watch_->handle, watch_->loop.descriptor());
    uv_poll_start(&watch_->handle, UV_READABLE, &UvLoop::onReadable);
  }
  ~UvLoop() {
    uv_poll_stop(&watch_->handle);
    // The handle, and the loop whose descriptor it watches, go when libuv is done with it.
    uv_close(reinterpret_cast<uv_handle_t*>(&watch_->handle),
             [](uv_handle_t* handle) { delete static_cast<Watch*>(handle->data); });
  }
  UvLoop(const UvLoop&) = delete;
  UvLoop& operator=(const UvLoop&) = delete;

  const EventLoop& loop() const { return watch_->loop; }

 private:
  struct Watch {
    uv_poll_t handle;
    EventLoop loop;
  };

  static void onReadable(uv_poll_t* handle, int, int) {
    static_cast<Watch*>(handle->data)->loop.dispatch();
  }

  Watch* watch_;
};

}  // namespace tvq
