#pragma once

#include <memory>

#include "TVQSocketCommand/channel_clock.h"
#include "simulation/scheduler.h"

namespace tvq::sim {

// The channel's clock in a simulated world: now is the scheduler's time, and
// a timer is an event of the loop at its moment, so time jumps to it.
class VirtualClock final : public command::ChannelClock {
 public:
  explicit VirtualClock(Scheduler& scheduler) : scheduler_(scheduler) {}

  time_point now() const override { return scheduler_.now(); }
  std::unique_ptr<command::ChannelTimer> makeTimer() override;
  // Timers alive now: none may outlive the channel that made them.
  long liveTimers() const { return *live_; }

 private:
  Scheduler& scheduler_;
  std::shared_ptr<long> live_ = std::make_shared<long>(0);
};

}  // namespace tvq::sim
