/*
 * Checks the Reactor, whose single descriptor turns readable whenever due timers, work queued from
 * other threads or ready watched descriptors are waiting, and whose dispatch runs them and returns
 * how many ran. The tests wait on that descriptor with poll and call dispatch as an app's loop
 * would. They cover timer order and cancellation, re-arming from a handler, cross-thread work,
 * write interest that is only reported while wanted, and watches that end during a dispatch.
 * Several tests also check that the descriptor goes quiet afterwards, since a loop woken with
 * nothing to do would spin.
 */
#include "platform/event_loop/reactor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tvq::platform {
namespace {

using namespace std::chrono_literals;
using Clock = Reactor::Clock;

// The default 0 ms timeout makes poll check without waiting.
bool readable(int descriptor, std::chrono::milliseconds wait = 0ms) {
  pollfd watched{descriptor, POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(wait.count())) > 0;
}

// Waits on the descriptor and dispatches, as an app's loop does, until `done`.
bool pumpUntil(Reactor& reactor, const std::function<bool()>& done) {
  // The 5 s cap turns a lost wake-up into a failure instead of a hang; each poll waits at most 50
  // ms.
  const auto deadline = Clock::now() + 5s;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    if (readable(reactor.descriptor(), 50ms)) reactor.dispatch();
  }
  return true;
}

struct SocketPair {
  int ends[2] = {-1, -1};
  // A nonblocking local stream pair: writing to ends[1] makes ends[0] readable.
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0); }
  ~SocketPair() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
};

struct CountingWatcher : Reactor::Watcher {
  std::vector<std::uint32_t> seen;
  std::function<void()> onReady;
  // Each call's event mask is kept, so tests can count calls.
  void descriptorReady(std::uint32_t events) override {
    seen.push_back(events);
    if (onReady) onReady();
  }
};

TEST(Reactor, StaysQuietWhileNothingIsDueAndAfterItsLastTimerEnds) {
  Reactor reactor;
  // A new reactor with nothing armed or queued must not be readable.
  EXPECT_FALSE(readable(reactor.descriptor()));
  Reactor::Timer cancelled(reactor);
  cancelled.armAt(Clock::now() + 20ms, [] { ADD_FAILURE() << "a cancelled timer fired"; });
  cancelled.cancel();

  // Armed far ahead and cancelled from a handler, as a deadline is once its answer came.
  Reactor::Timer deadline(reactor);
  deadline.armAt(Clock::now() + 20ms, [] { ADD_FAILURE() << "a cancelled deadline fired"; });
  bool fired = false;
  Reactor::Timer soon(reactor);
  soon.armAt(Clock::now() + 10ms, [&] {
    fired = true;
    deadline.cancel();
  });
  ASSERT_TRUE(pumpUntil(reactor, [&] { return fired; }));
  // The cancelled timers would have been due by now, so staying quiet for 100 ms shows that
  // neither left a wake-up behind.
  EXPECT_FALSE(readable(reactor.descriptor(), 100ms)) << "an idle loop was woken";
}

TEST(Reactor, FiresDueTimersInTimeOrder) {
  Reactor reactor;
  std::vector<std::string> order;
  Reactor::Timer late(reactor);
  Reactor::Timer early(reactor);
  const auto now = Clock::now();
  late.armAt(now - 1ms, [&] { order.push_back("late"); });
  // Armed after "late" but due earlier, so it must run first: dispatch goes by due time, not by
  // arming order.
  early.armAt(now - 2ms, [&] { order.push_back("early"); });
  ASSERT_TRUE(readable(reactor.descriptor(), 1000ms));
  EXPECT_EQ(reactor.dispatch(), 2u);
  EXPECT_EQ(order, (std::vector<std::string>{"early", "late"}));
}

TEST(Reactor, ATimerArmedForThePastByItsHandlerWaitsForTheNextCall) {
  Reactor reactor;
  int fired = 0;
  Reactor::Timer again(reactor);
  std::function<void()> rearm = [&] {
    ++fired;
    // Re-armed for the past from inside its own handler, it must not run again in the same
    // dispatch, or the loop would never end; each of the two dispatches fires it once.
    again.armAt(Clock::now() - 1s, rearm);
  };
  again.armAt(Clock::now(), rearm);
  for (int call = 1; call <= 2; ++call) {
    ASSERT_TRUE(readable(reactor.descriptor(), 1000ms));
    reactor.dispatch();
    EXPECT_EQ(fired, call);
  }
}

TEST(Reactor, RunsWorkFromOtherThreadsOnTheDispatchingThread) {
  Reactor reactor;
  std::thread::id ranOn;
  // Pushing from another thread is what makes the descriptor readable; dispatch then runs the work
  // here and returns 1.
  std::thread([&] { reactor.queue()->push([&] { ranOn = std::this_thread::get_id(); }); }).join();
  EXPECT_TRUE(readable(reactor.descriptor()));
  EXPECT_EQ(reactor.dispatch(), 1u);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(readable(reactor.descriptor()));
}

TEST(Reactor, ReportsReadyDescriptorsAndWritesOnlyWhileWanted) {
  Reactor reactor;
  SocketPair pair;
  CountingWatcher watcher;
  Reactor::Watch watch(reactor, pair.ends[0], watcher);
  // A socket is writable from the start, so write readiness must not wake the loop until asked
  // for.
  EXPECT_FALSE(readable(reactor.descriptor())) << "a writable socket woke the loop";
  watch.wantWrite(true);
  ASSERT_TRUE(pumpUntil(reactor, [&] { return !watcher.seen.empty(); }));
  // With write interest off, only the byte written below can wake the loop; once that byte is read
  // the descriptor is quiet again.
  watch.wantWrite(false);
  watcher.seen.clear();
  ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
  ASSERT_TRUE(pumpUntil(reactor, [&] { return !watcher.seen.empty(); }));
  char byte = 0;
  ASSERT_EQ(::read(pair.ends[0], &byte, 1), 1);
  EXPECT_FALSE(readable(reactor.descriptor()));
}

TEST(Reactor, AWatchEndedByAnEarlierHandlerOfTheSameCallIsNotCalled) {
  Reactor reactor;
  SocketPair first;
  SocketPair second;
  CountingWatcher a;
  CountingWatcher b;
  auto watchA = std::make_unique<Reactor::Watch>(reactor, first.ends[0], a);
  auto watchB = std::make_unique<Reactor::Watch>(reactor, second.ends[0], b);
  // Whichever comes first ends both.
  a.onReady = b.onReady = [&] {
    watchA.reset();
    watchB.reset();
  };
  ASSERT_EQ(::write(first.ends[1], "x", 1), 1);
  ASSERT_EQ(::write(second.ends[1], "x", 1), 1);
  ASSERT_TRUE(readable(reactor.descriptor(), 1000ms));
  reactor.dispatch();
  // Both sockets are ready in one dispatch, yet the watch ended by the first handler must not be
  // called.
  EXPECT_EQ(a.seen.size() + b.seen.size(), 1u);
}

}  // namespace
}  // namespace tvq::platform
