#pragma once

#include <memory>

#include "TVQSocketCommand/channel_clock.h"
#include "platform/event_loop/reactor.h"

namespace tvq::command {

// The channel's time on an app's own loop: its timers are the reactor's, so a
// deadline costs a system call only when it is the earliest, and none fires
// while nothing is armed.
class ReactorClock final : public ChannelClock {
 public:
  explicit ReactorClock(std::shared_ptr<platform::Reactor> reactor)
      : reactor_(std::move(reactor)) {}
  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<ChannelTimer> makeTimer() override;

 private:
  const std::shared_ptr<platform::Reactor> reactor_;
};

}  // namespace tvq::command
