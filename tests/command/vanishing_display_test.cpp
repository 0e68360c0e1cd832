// A display that loses power or goes out of range says nothing: its packets
// simply stop. The channel must see it gone on its own, whether idle or asked,
// and talk to it again once it is back.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "command/command_fixture.h"
#include "command/private_network.h"
#include "completion/completion_fixture.h"
#include "tvq/TVQError.h"

namespace tvq::test {
namespace {

using namespace std::chrono_literals;

// Why this system cannot tell a socket's bytes in flight from those not sent
// yet, which is how the channel knows that the device never read a request.
std::optional<std::string> backlogUntold() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  int unsent = 0;
  const bool told = probe >= 0 && ::ioctl(probe, SIOCOUTQNSD, &unsent) == 0;
  if (probe >= 0) ::close(probe);
  if (told) return std::nullopt;
  return "this system has no SIOCOUTQNSD (qemu-user, for one, does not emulate it)";
}

class VanishingDisplay : public ::testing::TestWithParam<LoopKind> {
 protected:
  static constexpr std::chrono::milliseconds kResponseDeadline = 2s;
  // What the loop may take, on a busy machine, to run a handler that is due.
  static constexpr std::chrono::milliseconds kLeeway = 1s;

  void SetUp() override {
    // Before any socket: a socket stays in the network it was made in.
    if (const auto why = PrivateNetwork::enter()) GTEST_SKIP() << *why;
    device = std::make_unique<FakeDevice>(tvq::test::mainLoopIo());
    device->answerEveryRequest([](const ReceivedFrame&) { return response(2, "hello"); });
    DeviceSettings settings = loopbackDevice(device->port());
    settings.responseDeadline = kResponseDeadline;
    command = testLoop.makeCommand(settings);
    command->setDelegate(recorder.delegate);
  }

  void TearDown() override {
    // Back up, so that nothing of this test waits on a network that drops everything.
    if (device) static_cast<void>(PrivateNetwork::setLoopback(true));
  }

  // One exchange, so that the connection is up and idle.
  void connect() {
    Outcome<std::string> info;
    command->getDeviceMessage(info.handler());
    ASSERT_TRUE(allCalled(info));
    ASSERT_FALSE(info.error) << info.error.message();
    ASSERT_TRUE(command->isConnected());
  }

  void vanish() { ASSERT_EQ(PrivateNetwork::setLoopback(false), std::nullopt); }
  void comeBack() { ASSERT_EQ(PrivateNetwork::setLoopback(true), std::nullopt); }

  void expectAnswered() {
    Outcome<std::string> info;
    command->getDeviceMessage(info.handler());
    ASSERT_TRUE(allCalled(info));
    EXPECT_FALSE(info.error) << info.error.message();
    EXPECT_EQ(info.value, "hello");
  }

  long disconnects() const {
    return std::count(recorder.events.begin(), recorder.events.end(), "didDisconnected()");
  }

  TestLoop testLoop{GetParam()};
  std::unique_ptr<FakeDevice> device;
  RecordingDelegate recorder;
  std::unique_ptr<TVQSocketCommand> command;
};

INSTANTIATE_TEST_SUITE_P(, VanishingDisplay, kEachLoop, nameOfLoop);

// An idle connection used to stay "connected" for as long as nobody asked.
TEST_P(VanishingDisplay, AnIdleConnectionIsSeenEndedWithinFifteenSeconds) {
  connect();
  vanish();
  EXPECT_TRUE(mainloop::runUntil([&] { return disconnects() > 0; }, 15s));
  EXPECT_FALSE(command->isConnected());
  comeBack();
  expectAnswered();
  EXPECT_EQ(disconnects(), 1);
}

// The device's TCP never acknowledged the request, so no answer can be on its
// way: the second request of the same type used to wait out the first one's
// owed answer on the dead connection, twice its deadline in all.
TEST_P(VanishingDisplay, EachRequestEndsWithinItsDeadlineAndTheFirstOnItsReturnIsAnswered) {
  if (const auto why = backlogUntold()) GTEST_SKIP() << *why;
  connect();
  vanish();
  for (int request = 0; request < 2; ++request) {
    Outcome<std::string> info;
    command->getDeviceMessage(info.handler());
    ASSERT_TRUE(mainloop::runUntil([&] { return info.calls > 0; }, kResponseDeadline + kLeeway))
        << "request " << request;
    EXPECT_EQ(info.error, TVQErrc::noAnswer) << "request " << request;
    EXPECT_FALSE(command->isConnected()) << "request " << request;
  }
  comeBack();
  expectAnswered();
}

}  // namespace
}  // namespace tvq::test
