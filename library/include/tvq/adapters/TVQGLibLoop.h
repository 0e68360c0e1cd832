#pragma once

#include <glib-unix.h>
#include <glib.h>

#include "tvq/TVQEventLoop.h"

namespace tvq {

// Drives the library from a GLib main context (GTK's, a GMainLoop's): every
// callback and handler of the objects made on loop() runs on the thread that
// iterates `context`; nullptr stands for the default context. Create it before
// those objects, destroy it after them.
//
//   tvq::GLibLoop glibLoop;
//   tvq::TVQSocketCommand command(settings, glibLoop.loop());
class GLibLoop {
 public:
  explicit GLibLoop(GMainContext* context = nullptr)
      : loop_(EventLoop::external()), source_(g_unix_fd_source_new(loop_.descriptor(), G_IO_IN)) {
    g_source_set_callback(source_, G_SOURCE_FUNC(&GLibLoop::onReadable), this, nullptr);
    g_source_attach(source_, context);
  }
  ~GLibLoop() {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  GLibLoop(const GLibLoop&) = delete;
  GLibLoop& operator=(const GLibLoop&) = delete;

  const EventLoop& loop() const { return loop_; }

 private:
  static gboolean onReadable(gint, GIOCondition, gpointer self) {
    static_cast<GLibLoop*>(self)->loop_.dispatch();
    return G_SOURCE_CONTINUE;
  }

  EventLoop loop_;
  GSource* source_;
};

}  // namespace tvq
