#include "platform/event_loop/reactor.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "platform/log/log.h"

namespace tvq::platform {
namespace {

// Ids of the two descriptors of the reactor's own; watches count on from there.
constexpr std::uint64_t kQueueId = 0;
constexpr std::uint64_t kTimerId = 1;
// Descriptors served per dispatch(); more stay ready, so the app calls again.
constexpr int kEventsPerDispatch = 32;
// The longest single wait, in ms; a caller with a later deadline waits again.
constexpr long long kLongestWaitMs = 24LL * 3600 * 1000;

int checked(int result, const char* what) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), what);
  return result;
}

void addToSet(int epoll, int descriptor, std::uint64_t id, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  checked(::epoll_ctl(epoll, EPOLL_CTL_ADD, descriptor, &event), "epoll_ctl");
}

// Whatever a handler throws stops here: it must not unwind through the app's loop.
template <typename F>
void runGuarded(F&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    logLine(std::string("event loop handler threw: ") + error.what());
  } catch (...) {
    logLine("event loop handler threw an exception");
  }
}

}  // namespace

Reactor::Reactor() {
  epoll_ = checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
  try {
    timerDescriptor_ =
        checked(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd_create");
    addToSet(epoll_, queue_->descriptor(), kQueueId, EPOLLIN);
    addToSet(epoll_, timerDescriptor_, kTimerId, EPOLLIN);
  } catch (...) {
    if (timerDescriptor_ >= 0) ::close(timerDescriptor_);
    ::close(epoll_);
    throw;
  }
}

Reactor::~Reactor() {
  queue_->close();
  ::close(timerDescriptor_);
  ::close(epoll_);
}

std::size_t Reactor::waitAndDispatch(std::optional<Clock::duration> timeout) {
  int timeoutMs = -1;
  if (timeout) {
    // Rounded up: a wait that ends a little early would only spin until the deadline.
    const auto ceiling = std::chrono::ceil<std::chrono::milliseconds>(*timeout).count();
    timeoutMs = static_cast<int>(std::clamp<decltype(ceiling)>(ceiling, 0, kLongestWaitMs));
  }
  // No deadline that has gone may wake a loop that waits with nothing armed.
  if (timeoutMs != 0 && timers_.empty() && timerSetFor_) setTimerDescriptor(std::nullopt);
  return serve(timeoutMs);
}

std::size_t Reactor::serve(int timeoutMs) {
  std::array<epoll_event, kEventsPerDispatch> events{};
  const int count = ::epoll_wait(epoll_, events.data(), kEventsPerDispatch, timeoutMs);
  const bool wasDispatching = std::exchange(dispatching_, true);
  bool timersReady = false;
  bool queueReady = false;
  std::size_t ran = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(count, 0)); ++i) {
    const std::uint64_t id = events[i].data.u64;
    if (id == kQueueId) {
      queueReady = true;
    } else if (id == kTimerId) {
      timersReady = true;
    } else if (const auto found = watchers_.find(id); found != watchers_.end()) {
      // Looked up each time: an earlier handler may have ended this watch.
      runGuarded([&] { found->second->descriptorReady(events[i].events); });
      ++ran;
    }
  }
  if (timersReady) {
    std::uint64_t expirations = 0;
    [[maybe_unused]] const auto read = ::read(timerDescriptor_, &expirations, sizeof expirations);
    timerSetFor_.reset();
    ran += fireDueTimers();
  }
  if (queueReady) ran += queue_->runWaiting();
  dispatching_ = wasDispatching;
  if (!dispatching_) settleTimerDescriptor();
  return ran;
}

std::size_t Reactor::fireDueTimers() {
  const auto now = Clock::now();
  // Only timers armed before this call: one that a handler arms again for
  // the past waits for the next call, so a handler cannot keep this one turning.
  const std::uint64_t armedBefore = armCount_;
  std::size_t fired = 0;
  for (auto entry = timers_.begin(); entry != timers_.end() && entry->first <= now;) {
    Timer* timer = entry->second;
    if (timer->armedAs_ >= armedBefore) {
      ++entry;
      continue;
    }
    timers_.erase(entry);
    timer->entry_.reset();
    auto fire = std::move(timer->fire_);
    timer->fire_ = nullptr;
    runGuarded(fire);
    ++fired;
    // The handler may have ended or armed any timer.
    entry = timers_.begin();
  }
  return fired;
}

void Reactor::settleTimerDescriptor() {
  if (timers_.empty()) {
    if (timerSetFor_ && !unsetOnlyBeforeWaits_) setTimerDescriptor(std::nullopt);
    return;
  }
  // Set too early, it goes off for nothing once and is set again then: cheaper
  // than a system call each time a later deadline replaces an earlier one.
  const auto earliest = timers_.begin()->first;
  if (!timerSetFor_ || earliest < *timerSetFor_) setTimerDescriptor(earliest);
}

void Reactor::setTimerDescriptor(std::optional<Clock::time_point> when) {
  itimerspec expiry{};
  if (when) {
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch()).count();
    // All zero would unset it; a moment long past goes off at once.
    const auto nanoseconds = sinceEpoch > 0 ? sinceEpoch : 1;
    expiry.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    expiry.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  }
  // steady_clock is CLOCK_MONOTONIC, the clock the timerfd counts on.
  checked(::timerfd_settime(timerDescriptor_, TFD_TIMER_ABSTIME, &expiry, nullptr),
          "timerfd_settime");
  timerSetFor_ = when;
}

void Reactor::add(int descriptor, std::uint64_t id, Watcher& watcher) {
  addToSet(epoll_, descriptor, id, EPOLLIN);
  watchers_.emplace(id, &watcher);
}

void Reactor::modify(int descriptor, std::uint64_t id, bool withWrite) {
  epoll_event event{};
  event.events = EPOLLIN | (withWrite ? EPOLLOUT : 0u);
  event.data.u64 = id;
  checked(::epoll_ctl(epoll_, EPOLL_CTL_MOD, descriptor, &event), "epoll_ctl");
}

void Reactor::remove(int descriptor, std::uint64_t id) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, descriptor, nullptr);
  watchers_.erase(id);
}

Reactor::Watch::Watch(Reactor& reactor, int descriptor, Watcher& watcher)
    : reactor_(reactor), descriptor_(descriptor), id_(reactor.nextWatchId_++ + kTimerId + 1) {
  reactor_.add(descriptor_, id_, watcher);
}

Reactor::Watch::~Watch() { reactor_.remove(descriptor_, id_); }

void Reactor::Watch::wantWrite(bool wanted) {
  if (wanted == writeWanted_) return;
  reactor_.modify(descriptor_, id_, wanted);
  writeWanted_ = wanted;
}

void Reactor::Timer::armAt(Clock::time_point when, std::function<void()> fire) {
  if (entry_) reactor_.timers_.erase(*entry_);
  fire_ = std::move(fire);
  armedAs_ = reactor_.armCount_++;
  entry_ = reactor_.timers_.emplace(when, this);
  if (!reactor_.dispatching_) reactor_.settleTimerDescriptor();
}

void Reactor::Timer::cancel() {
  fire_ = nullptr;
  if (!entry_) return;
  reactor_.timers_.erase(*entry_);
  entry_.reset();
  if (!reactor_.dispatching_) reactor_.settleTimerDescriptor();
}

}  // namespace tvq::platform
