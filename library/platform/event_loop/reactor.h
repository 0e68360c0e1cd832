#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/event_loop/handler_queue.h"

namespace tvq::platform {

// Everything a loop waits for, behind one descriptor: an epoll set holding the
// queue's eventfd (work handed over from other threads), a timerfd for the
// timers of this loop, and the sockets of this loop. The loop's driver (an
// app's loop, or the library's own main loop) watches descriptor() and calls
// dispatch(); sockets are read and written, and timers fire, on the loop's
// thread, with no thread of the library in between.
//
// Everything but queue() is used on the loop's thread only.
class Reactor {
 public:
  using Clock = std::chrono::steady_clock;

  // Told when its descriptor is ready; it may stop watching, or destroy itself, meanwhile.
  class Watcher {
   public:
    virtual ~Watcher() = default;
    // `events`: the epoll flags that were reported.
    virtual void descriptorReady(std::uint32_t events) = 0;
  };

  // Readiness of one descriptor for as long as it lives. Reads are always
  // watched; writes only while wanted, since a connected socket is nearly
  // always writable.
  class Watch {
   public:
    Watch(Reactor& reactor, int descriptor, Watcher& watcher);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    void wantWrite(bool wanted);

   private:
    Reactor& reactor_;
    const int descriptor_;
    const std::uint64_t id_;
    bool writeWanted_ = false;
  };

  // Fires once on the loop's thread, unless cancelled or armed again first.
  // Destroying it cancels it.
  class Timer {
   public:
    explicit Timer(Reactor& reactor) : reactor_(reactor) {}
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    void armAt(Clock::time_point when, std::function<void()> fire);
    void cancel();

   private:
    friend class Reactor;
    Reactor& reactor_;
    std::function<void()> fire_;
    std::uint64_t armedAs_ = 0;
    std::optional<std::multimap<Clock::time_point, Timer*>::iterator> entry_;
  };

  Reactor();
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  int descriptor() const { return epoll_; }
  const std::shared_ptr<HandlerQueue>& queue() const { return queue_; }

  // Serves what is ready now: ready descriptors first, then the timers due
  // (so a deadline is settled only after what arrived before it was read),
  // then the queued work. Never waits. Returns how many handlers ran.
  std::size_t dispatch() { return serve(0); }

  // For a driver that blocks in the reactor itself (the library's own main
  // loop): waits in the epoll set for up to `timeout`, or for as long as it
  // takes without one, then serves what is ready as dispatch() does. One
  // system call per readiness, with no loop of another's in between.
  std::size_t waitAndDispatch(std::optional<Clock::duration> timeout);

  // Makes a waitAndDispatch() under way on another thread return. Thread-safe.
  void wake() {
    queue_->push([] {});
  }

  // Drops the queued work and refuses more; the descriptor stays open, for
  // the app may still be watching it.
  void close() { queue_->close(); }

  // For a driver that blocks in waitAndDispatch() (the library's own main
  // loop): the timerfd stays set when the last timer goes, and is unset only
  // before a wait that could block. A request answered and the
  // next sent between two waits then costs no system call for its deadline,
  // and still no deadline wakes a loop that waits with nothing armed.
  void unsetOnlyBeforeWaits() { unsetOnlyBeforeWaits_ = true; }

 private:
  std::size_t serve(int timeoutMs);
  void add(int descriptor, std::uint64_t id, Watcher& watcher);
  void modify(int descriptor, std::uint64_t id, bool withWrite);
  void remove(int descriptor, std::uint64_t id);
  std::size_t fireDueTimers();
  // Keeps the timerfd set for the earliest timer, or unset when there is none,
  // so that an idle loop is never woken.
  void settleTimerDescriptor();
  void setTimerDescriptor(std::optional<Clock::time_point> when);

  int epoll_ = -1;
  int timerDescriptor_ = -1;
  std::shared_ptr<HandlerQueue> queue_ = std::make_shared<HandlerQueue>();
  std::unordered_map<std::uint64_t, Watcher*> watchers_;
  std::uint64_t nextWatchId_ = 0;
  std::multimap<Clock::time_point, Timer*> timers_;
  // When the timerfd goes off; set no later than the earliest timer.
  std::optional<Clock::time_point> timerSetFor_;
  std::uint64_t armCount_ = 0;
  bool dispatching_ = false;
  bool unsetOnlyBeforeWaits_ = false;
};

}  // namespace tvq::platform
