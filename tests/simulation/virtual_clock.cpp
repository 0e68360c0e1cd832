/*
 * Gives the channel timers that fire as loop events of the shared scheduler at their due time.
 * Each timer is guarded by a generation counter, so re-arming, cancelling or destroying it
 * silences what was armed before. A shared count tracks how many timers are alive.
 */
#include "simulation/virtual_clock.h"

#include <cstdint>
#include <utility>

namespace tvq::sim {
namespace {

class VirtualTimer final : public command::ChannelTimer {
 public:
  VirtualTimer(Scheduler& scheduler, std::shared_ptr<long> live)
      : scheduler_(scheduler), live_(std::move(live)) {
    ++*live_;
  }
  ~VirtualTimer() override {
    --*live_;
    ++*arming_;
  }
  VirtualTimer(const VirtualTimer&) = delete;
  VirtualTimer& operator=(const VirtualTimer&) = delete;

  void armAt(std::chrono::steady_clock::time_point when, std::function<void()> fire) override {
    // Each arming takes a new number. Arming gives 1 and arming again gives 2; the first event
    // then finds 2, not 1, and does nothing.
    const std::uint64_t arming = ++*arming_;
    // Checked when the loop runs it, not when it is due: a cancel in between wins.
    scheduler_.at(when, Scheduler::Side::loop,
                  [weak = std::weak_ptr<std::uint64_t>(arming_), arming, fire = std::move(fire)] {
                    const auto current = weak.lock();
                    if (current && *current == arming) {
                      // Bumped before firing, so the event cannot match again, and a re-arm from
                      // inside fire gets a number of its own.
                      ++*current;
                      fire();
                    }
                  });
  }
  void cancel() override { ++*arming_; }

 private:
  Scheduler& scheduler_;
  std::shared_ptr<long> live_;
  std::shared_ptr<std::uint64_t> arming_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace

std::unique_ptr<command::ChannelTimer> VirtualClock::makeTimer() {
  return std::make_unique<VirtualTimer>(scheduler_, live_);
}

}  // namespace tvq::sim
