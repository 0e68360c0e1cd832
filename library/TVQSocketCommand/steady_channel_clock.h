#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>

#include "TVQSocketCommand/channel_clock.h"

namespace tvq::command {

// The channel's clock in production: the steady clock, with timers on the channel's loop.
class SteadyChannelClock final : public ChannelClock {
 public:
  explicit SteadyChannelClock(asio::any_io_executor loop) : loop_(std::move(loop)) {}

  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<ChannelTimer> makeTimer() override;

 private:
  const asio::any_io_executor loop_;
};

}  // namespace tvq::command
