#include "platform/event_loop/main_loop.h"

#include <atomic>

#include "platform/event_loop/reactor.h"
#include "tvq/TVQMainLoop.h"

namespace tvq::platform {
namespace {

std::atomic<bool> stopRequested{false};

Reactor& reactor() { return *mainReactor(); }

}  // namespace

const std::shared_ptr<Reactor>& mainReactor() {
  static const auto* const instance = [] {
    auto* made = new std::shared_ptr<Reactor>(std::make_shared<Reactor>());
    (*made)->unsetOnlyBeforeWaits();
    return made;
  }();
  return *instance;
}

}  // namespace tvq::platform

namespace tvq::mainloop {

using platform::reactor;
using platform::stopRequested;
using Clock = std::chrono::steady_clock;

// A stop() that came before this run started belongs to an earlier one.
void run() {
  stopRequested.store(false, std::memory_order_relaxed);
  while (!stopRequested.load(std::memory_order_acquire)) reactor().waitAndDispatch(std::nullopt);
}

void runFor(std::chrono::milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  stopRequested.store(false, std::memory_order_relaxed);
  while (!stopRequested.load(std::memory_order_acquire)) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    reactor().waitAndDispatch(deadline - now);
  }
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  stopRequested.store(false, std::memory_order_relaxed);
  while (!done()) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    reactor().waitAndDispatch(deadline - now);
    if (stopRequested.load(std::memory_order_acquire)) return done();
  }
  return true;
}

// What the handlers queue meanwhile runs too, until nothing is ready.
std::size_t poll() {
  std::size_t ran = 0;
  while (const std::size_t now = reactor().dispatch()) ran += now;
  return ran;
}

void stop() {
  stopRequested.store(true, std::memory_order_release);
  // A run blocked in its wait on another thread returns; one on this thread
  // sees the flag once the handler that called this returns.
  reactor().wake();
}

}  // namespace tvq::mainloop
