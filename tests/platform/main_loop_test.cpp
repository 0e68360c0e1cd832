/*
 * Checks the main loop's run, runUntil and stop, with handlers posted through the asio executor
 * and with the reactor's own timers. runUntil must return true once handlers make its condition
 * true and false at its deadline. Handlers posted from another thread run on the thread that runs
 * the loop, and stop, even from another thread, ends a blocking run without keeping the loop from
 * running again.
 */
#include "platform/event_loop/main_loop.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>
#include <thread>

#include "platform/event_loop/reactor.h"
#include "support/main_loop_io.h"
#include "tvq/TVQMainLoop.h"

namespace {

using namespace std::chrono_literals;

TEST(MainLoop, RunUntilReturnsOnceHandlersMakeTheConditionTrue) {
  int steps = 0;
  for (int i = 0; i < 3; ++i) asio::post(tvq::test::mainLoopExecutor(), [&] { ++steps; });
  // All three posted handlers run within the call, before the 5 s deadline.
  EXPECT_TRUE(tvq::mainloop::runUntil([&] { return steps == 3; }, 5s));
}

TEST(MainLoop, RunUntilGivesUpAtItsDeadline) {
  // A condition that never holds costs exactly the deadline and yields false.
  EXPECT_FALSE(tvq::mainloop::runUntil([] { return false; }, 20ms));
}

TEST(MainLoop, HandlersPostedFromAnotherThreadRunOnTheLoopThread) {
  std::thread::id handlerThread;
  std::thread poster([&] {
    asio::post(tvq::test::mainLoopExecutor(), [&] { handlerThread = std::this_thread::get_id(); });
  });
  poster.join();
  ASSERT_TRUE(tvq::mainloop::runUntil([&] { return handlerThread != std::thread::id(); }, 5s));
  // The handler ran on this thread, the one inside runUntil, not on the poster.
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST(MainLoop, StopEndsRunAndTheLoopCanRunAgain) {
  // Without this posted stop, run would never return and the test would hang.
  asio::post(tvq::test::mainLoopExecutor(), [] { tvq::mainloop::stop(); });
  tvq::mainloop::run();
  bool ran = false;
  asio::post(tvq::test::mainLoopExecutor(), [&] { ran = true; });
  EXPECT_TRUE(tvq::mainloop::runUntil([&] { return ran; }, 5s));
}

TEST(MainLoop, TimersFireWhileRunningForAWhile) {
  asio::steady_timer timer(tvq::test::mainLoopIo(), 10ms);
  bool fired = false;
  timer.async_wait([&](std::error_code) { fired = true; });
  EXPECT_TRUE(tvq::mainloop::runUntil([&] { return fired; }, 5s));
}

// The loop's own timers are the reactor's: run() waits in its descriptor.
TEST(MainLoop, ReactorTimersFireWhileRunning) {
  // A reactor timer, not an asio one: run must also wake for the reactor's descriptor.
  tvq::platform::Reactor::Timer timer(*tvq::platform::mainReactor());
  bool fired = false;
  timer.armAt(std::chrono::steady_clock::now() + 10ms, [&] { fired = true; });
  EXPECT_TRUE(tvq::mainloop::runUntil([&] { return fired; }, 5s));
}

// run() blocks in the reactor's epoll set; stop() from another thread wakes it.
TEST(MainLoop, StopFromAnotherThreadEndsARunThatWaits) {
  std::promise<void> running;
  std::thread stopper([&] {
    running.get_future().wait();
    tvq::mainloop::stop();
  });
  // The stopper waits for this handler, so stop comes only once run has begun.
  asio::post(tvq::test::mainLoopExecutor(), [&] { running.set_value(); });
  tvq::mainloop::run();
  stopper.join();
}

}  // namespace
