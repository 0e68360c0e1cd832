/*
 * Runs the AppLoop scenarios on GLib's default context, iterated with blocking waits until the
 * condition holds or a one-shot timeout source sets a flag.
 */
#include <glib.h>

#include "event_loop/app_loop_scenarios.h"
#include "tvq/adapters/TVQGLibLoop.h"

namespace tvq::test {
namespace {

// The default GMainContext, iterated the way a GMainLoop iterates it.
class GLibDriver {
 public:
  EventLoop loop() const { return adapter_.loop(); }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    bool expired = false;
    const guint deadline = g_timeout_add(
        static_cast<guint>(timeout.count()),
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    // Once fired, the source removed itself by returning G_SOURCE_REMOVE, so only a deadline that
    // has not fired is removed here.
    if (!expired) g_source_remove(deadline);
    return done();
  }

 private:
  GLibLoop adapter_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(GLib, AppLoop, GLibDriver);

}  // namespace tvq::test
