#include "TVQSocketCommand/steady_channel_clock.h"

#include <asio/steady_timer.hpp>

namespace tvq::command {
namespace {

class SteadyTimer final : public ChannelTimer {
 public:
  explicit SteadyTimer(const asio::any_io_executor& loop) : timer_(loop) {}
  ~SteadyTimer() override { timer_.cancel(); }

  void armAt(std::chrono::steady_clock::time_point when, std::function<void()> fire) override {
    fire_ = std::move(fire);
    timer_.expires_at(when);
    // Each arming has its own number: a wait cancelled too late to be aborted
    // finds a later one and does nothing.
    timer_.async_wait(
        [alive = std::weak_ptr<int>(alive_), armed = ++armed_, this](std::error_code error) {
          if (error || !alive.lock() || armed != armed_) return;
          ++armed_;
          // Taken out first: the timer may be armed again, or destroyed, from inside.
          auto due = std::move(fire_);
          fire_ = nullptr;
          due();
        });
  }

  void cancel() override {
    ++armed_;
    fire_ = nullptr;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  std::function<void()> fire_;
  std::uint64_t armed_ = 0;
  // Handlers hold it weakly, to know whether the timer still exists.
  const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<ChannelTimer> SteadyChannelClock::makeTimer() {
  return std::make_unique<SteadyTimer>(loop_);
}

}  // namespace tvq::command
