#include "TVQSocketCommand/reactor_clock.h"

#include <utility>

namespace tvq::command {
namespace {

class ReactorTimer final : public ChannelTimer {
 public:
  explicit ReactorTimer(std::shared_ptr<platform::Reactor> reactor)
      : reactor_(std::move(reactor)), timer_(*reactor_) {}
  void armAt(std::chrono::steady_clock::time_point when, std::function<void()> fire) override {
    timer_.armAt(when, std::move(fire));
  }
  void cancel() override { timer_.cancel(); }

 private:
  // Kept for the timer, which may outlive the clock that made it.
  const std::shared_ptr<platform::Reactor> reactor_;
  platform::Reactor::Timer timer_;
};

}  // namespace

std::unique_ptr<ChannelTimer> ReactorClock::makeTimer() {
  return std::make_unique<ReactorTimer>(reactor_);
}

}  // namespace tvq::command
