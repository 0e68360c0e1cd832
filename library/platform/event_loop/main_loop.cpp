#include "platform/event_loop/main_loop.h"

#include <asio/executor_work_guard.hpp>

#include "platform/event_loop/main_loop_reactor.h"
#include "tvq/TVQMainLoop.h"

namespace tvq::platform {
namespace {

struct Loop {
  asio::io_context context{1};
  // Keeps run() waiting for work instead of returning when nothing is pending.
  asio::executor_work_guard<asio::io_context::executor_type> guard =
      asio::make_work_guard(context);
};

Loop& loop() {
  // Never destroyed: objects that outlive main(), such as the shared command
  // object, still refer to it at exit.
  static Loop* instance = new Loop;
  return *instance;
}

void restartIfStopped() {
  if (loop().context.stopped()) loop().context.restart();
}

}  // namespace

asio::io_context& mainContext() { return loop().context; }

}  // namespace tvq::platform

namespace tvq::mainloop {

using platform::mainContext;

// One handler at a time, so that the reactor's timers are settled before each wait.
void run() {
  platform::restartIfStopped();
  do {
    platform::beforeMainLoopWaits();
  } while (mainContext().run_one() > 0);
}

void runFor(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  platform::restartIfStopped();
  do {
    platform::beforeMainLoopWaits();
  } while (mainContext().run_one_until(deadline) > 0);
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  platform::restartIfStopped();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    platform::beforeMainLoopWaits();
    mainContext().run_one_until(deadline);
    if (mainContext().stopped()) return done();
  }
  return true;
}

std::size_t poll() {
  platform::restartIfStopped();
  return mainContext().poll();
}

void stop() { mainContext().stop(); }

}  // namespace tvq::mainloop
