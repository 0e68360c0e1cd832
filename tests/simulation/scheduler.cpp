#include "simulation/scheduler.h"

#include <utility>

namespace tvq::sim {

bool Scheduler::step() {
  while (!queue_.empty()) {
    Event event = std::move(const_cast<Event&>(queue_.top()));
    queue_.pop();
    if (event.side == Side::loop && event.when < busyUntil_) {
      // Keeps its order among what waits for the same moment.
      event.when = busyUntil_;
      queue_.push(std::move(event));
      continue;
    }
    now_ = event.when;
    ++steps_;
    if (event.side == Side::loop && loopRunner_) {
      loopRunner_(std::move(event.run));
    } else {
      event.run();
    }
    return true;
  }
  return false;
}

}  // namespace tvq::sim
