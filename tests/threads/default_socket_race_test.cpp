#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <thread>

#include "tvq/TVQSocketCommand.h"

namespace tvq {
namespace {

// All threads are released at once, so the first use of the shared instance is
// contended rather than won by whichever thread happened to start first. Each
// also replaces and reads the instance's delegate straight away.
TEST(DefaultSocketRace, ThreadsReleasedTogetherShareOneInstanceAndItsDelegate) {
  constexpr std::size_t kThreads = 8;
  std::latch start(kThreads);
  std::array<TVQSocketCommand*, kThreads> seen{};
  std::array<std::shared_ptr<TVQCommandDelegate>, kThreads> delegates;
  std::array<std::thread, kThreads> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    delegates[i] = std::make_shared<TVQCommandDelegate>();
    threads[i] = std::thread([&, i] {
      start.arrive_and_wait();
      TVQSocketCommand& shared = TVQSocketCommand::defaultSocket();
      seen[i] = &shared;
      shared.setDelegate(delegates[i]);
      (void)shared.delegate();
    });
  }
  for (auto& thread : threads) thread.join();

  TVQSocketCommand& shared = TVQSocketCommand::defaultSocket();
  for (TVQSocketCommand* instance : seen) EXPECT_EQ(instance, &shared);
  EXPECT_NE(std::find(delegates.begin(), delegates.end(), shared.delegate()), delegates.end());
  shared.setDelegate(nullptr);
}

}  // namespace
}  // namespace tvq
