#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <thread>

#include "platform/event_loop/main_loop.h"
#include "tvq/TVQMainLoop.h"

namespace {

using namespace std::chrono_literals;

TEST(MainLoop, RunUntilReturnsOnceHandlersMakeTheConditionTrue) {
  int steps = 0;
  for (int i = 0; i < 3; ++i) asio::post(tvq::platform::mainContext(), [&] { ++steps; });
  EXPECT_TRUE(tvq::mainloop::runUntil([&] { return steps == 3; }, 5s));
}

TEST(MainLoop, RunUntilGivesUpAtItsDeadline) {
  EXPECT_FALSE(tvq::mainloop::runUntil([] { return false; }, 20ms));
}

TEST(MainLoop, HandlersPostedFromAnotherThreadRunOnTheLoopThread) {
  std::thread::id handlerThread;
  std::thread poster([&] {
    asio::post(tvq::platform::mainContext(), [&] { handlerThread = std::this_thread::get_id(); });
  });
  poster.join();
  ASSERT_TRUE(tvq::mainloop::runUntil([&] { return handlerThread != std::thread::id(); }, 5s));
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST(MainLoop, StopEndsRunAndTheLoopCanRunAgain) {
  asio::post(tvq::platform::mainContext(), [] { tvq::mainloop::stop(); });
  tvq::mainloop::run();
  bool ran = false;
  asio::post(tvq::platform::mainContext(), [&] { ran = true; });
  EXPECT_TRUE(tvq::mainloop::runUntil([&] { return ran; }, 5s));
}

TEST(MainLoop, TimersFireWhileRunningForAWhile) {
  asio::steady_timer timer(tvq::platform::mainContext(), 10ms);
  bool fired = false;
  timer.async_wait([&](std::error_code) { fired = true; });
  EXPECT_TRUE(tvq::mainloop::runUntil([&] { return fired; }, 5s));
}

}  // namespace
