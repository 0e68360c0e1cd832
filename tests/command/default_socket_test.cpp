/*
 * Checks that defaultSocket hands out one shared instance, even when eight threads ask for it at
 * the same moment. It also checks that a delegate set from another thread is seen once that thread
 * has been joined.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "tvq/TVQSocketCommand.h"

namespace tvq {
namespace {

TEST(DefaultSocket, ThreadsAskingAtOnceAllGetTheOneInstance) {
  std::array<TVQSocketCommand*, 8> seen{};
  std::array<std::thread, 8> threads;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    threads[i] = std::thread([&seen, i] { seen[i] = &TVQSocketCommand::defaultSocket(); });
  }
  for (auto& thread : threads) thread.join();
  for (TVQSocketCommand* instance : seen) EXPECT_EQ(instance, &TVQSocketCommand::defaultSocket());
}

TEST(DefaultSocket, TheDelegateCanBeReplacedFromAnotherThread) {
  auto delegate = std::make_shared<TVQCommandDelegate>();
  std::thread setter([&] { TVQSocketCommand::defaultSocket().setDelegate(delegate); });
  setter.join();
  EXPECT_EQ(TVQSocketCommand::defaultSocket().delegate(), delegate);
  // The instance is shared by the whole process, so its delegate is cleared before later tests use
  // it.
  TVQSocketCommand::defaultSocket().setDelegate(nullptr);
}

}  // namespace
}  // namespace tvq
