#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tvq::command {

// One timer of the channel: fires once, on the channel's loop, unless
// cancelled or armed again first. Destroying it cancels it.
class ChannelTimer {
 public:
  virtual ~ChannelTimer() = default;
  virtual void armAt(std::chrono::steady_clock::time_point when, std::function<void()> fire) = 0;
  virtual void cancel() = 0;
};

// Time as the channel sees it: the loop's steady clock in production, a
// virtual clock that jumps from event to event in simulation.
class ChannelClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~ChannelClock() = default;
  virtual time_point now() const = 0;
  virtual std::unique_ptr<ChannelTimer> makeTimer() = 0;
};

}  // namespace tvq::command
