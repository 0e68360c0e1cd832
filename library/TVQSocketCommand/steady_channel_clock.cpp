#include "TVQSocketCommand/steady_channel_clock.h"

#include <asio/steady_timer.hpp>
#include <cstdint>
#include <optional>

namespace tvq::command {
namespace {

class SteadyTimer final : public ChannelTimer {
 public:
  explicit SteadyTimer(const asio::any_io_executor& loop) : timer_(loop) {}
  ~SteadyTimer() override { timer_.cancel(); }

  // A wait under way that ends no later than `when` is kept, and waits on when
  // it ends: a deadline that replaces an earlier one costs no system call.
  void armAt(std::chrono::steady_clock::time_point when, std::function<void()> fire) override {
    fire_ = std::move(fire);
    due_ = when;
    if (waiting_ && waitingUntil_ <= when) return;
    wait(when);
  }

  // The wait under way, if any, runs out for nothing.
  void cancel() override {
    fire_ = nullptr;
    due_.reset();
  }

 private:
  void wait(std::chrono::steady_clock::time_point until) {
    waiting_ = true;
    waitingUntil_ = until;
    timer_.expires_at(until);
    // Each wait has its own number: one replaced, even too late to be
    // aborted, finds a later one and does nothing.
    timer_.async_wait(
        [alive = std::weak_ptr<int>(alive_), serial = ++waits_, this](std::error_code error) {
          if (!alive.lock() || serial != waits_) return;
          waiting_ = false;
          if (error || !due_) return;
          if (*due_ > waitingUntil_) {
            wait(*due_);
            return;
          }
          due_.reset();
          // Taken out first: the timer may be armed again, or destroyed, from inside.
          auto fire = std::move(fire_);
          fire_ = nullptr;
          fire();
        });
  }

  asio::steady_timer timer_;
  std::function<void()> fire_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point waitingUntil_;
  std::uint64_t waits_ = 0;
  // Handlers hold it weakly, to know whether the timer still exists.
  const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<ChannelTimer> SteadyChannelClock::makeTimer() {
  return std::make_unique<SteadyTimer>(loop_);
}

}  // namespace tvq::command
