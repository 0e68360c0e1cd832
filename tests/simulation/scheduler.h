#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace tvq::sim {

// Virtual time and the events of a simulated world, run one at a time in
// (time, order of scheduling) order. Events on the device's side of the wire
// run when due; events on the app's side (anything the channel's loop runs)
// wait while the app is busy, as a real loop would.
class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;
  using Duration = std::chrono::microseconds;
  enum class Side { device, loop };

  // Virtual time starts far from zero, so that nothing mistakes it for unset.
  Scheduler() : now_(Time{} + std::chrono::hours(1)) {}

  Time now() const { return now_; }
  void at(Time when, Side side, std::function<void()> event) {
    queue_.push({when < now_ ? now_ : when, ++scheduled_, side, std::move(event)});
  }
  void after(Duration delay, Side side, std::function<void()> event) {
    at(now_ + delay, side, std::move(event));
  }
  // The app's thread does something else until then: the loop runs nothing.
  void busyUntil(Time until) {
    if (until > busyUntil_) busyUntil_ = until;
  }
  // How an event of the loop's side reaches the loop: by default it just runs.
  void setLoopRunner(std::function<void(std::function<void()>)> runner) {
    loopRunner_ = std::move(runner);
  }
  // Runs the next event; false when none is left.
  bool step();
  bool empty() const { return queue_.empty(); }
  std::uint64_t stepsRun() const { return steps_; }

 private:
  struct Event {
    Time when;
    std::uint64_t order;
    Side side;
    std::function<void()> run;
    bool operator>(const Event& other) const {
      return when != other.when ? when > other.when : order > other.order;
    }
  };

  Time now_;
  Time busyUntil_{};
  std::uint64_t scheduled_ = 0;
  std::uint64_t steps_ = 0;
  std::function<void(std::function<void()>)> loopRunner_;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> queue_;
};

}  // namespace tvq::sim
