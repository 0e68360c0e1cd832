#include <memory>
#include <string>
#include <vector>

#include "command/command_fixture.h"
#include "completion/completion_fixture.h"
#include "support/host_names.h"
#include "tvq/TVQError.h"

namespace tvq::test {

namespace {

using Events = std::vector<std::string>;

class HostName : public CommandFixture {
 protected:
  std::unique_ptr<TVQSocketCommand> commandFor(const std::string& host) {
    DeviceSettings settings = deviceSettings();
    settings.deviceHost = host;
    auto named = std::make_unique<TVQSocketCommand>(settings);
    named->setDelegate(recorder.delegate);
    return named;
  }
};

TEST_F(HostName, ANamedDeviceAnswersLikeOneGivenByAddress) {
  auto named = commandFor("localhost");
  device.answerNext(response(2, "info"));
  Outcome<std::string> info;
  named->getDeviceMessage(info.handler());
  ASSERT_TRUE(allCalled(info));
  EXPECT_FALSE(info.error) << info.error.message();
  EXPECT_EQ(info.value, "info");
  EXPECT_EQ(recorder.events, (Events{"didReceivedInfo(info)"}));
}

// Told apart from a device that is not there: nothing was ever reached.
TEST_F(HostName, ANameThatDoesNotResolveEndsEveryRequestWaitingForIt) {
  auto unknown = commandFor(kUnresolvableHost);
  Outcome<std::string> first, second;
  unknown->getDeviceMessage(first.handler());
  unknown->luminanceController(std::nullopt, second.handler());
  ASSERT_TRUE(allCalled(first, second));
  EXPECT_EQ(first.error, TVQErrc::hostNotFound);
  EXPECT_EQ(second.error, TVQErrc::hostNotFound);
  EXPECT_EQ(recorder.events, (Events{"didDisconnected()"}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"socketDidDisconnect, error:Host not found"}));
  EXPECT_EQ(device.connectionsAccepted(), 0u);
}

// The lookup outlives the object and must find nothing of it when it comes back.
TEST_F(HostName, DestroyedWhileItsHostIsLookedUpItsRequestEndsCancelled) {
  auto named = commandFor("localhost");
  Outcome<std::string> dropped;
  named->getDeviceMessage(dropped.handler());
  named.reset();
  // Lookups are answered in the order asked: once this one has its answer,
  // the first lookup has come back too.
  auto next = commandFor("localhost");
  device.answerNext(response(2, "info"));
  Outcome<std::string> answered;
  next->getDeviceMessage(answered.handler());
  ASSERT_TRUE(allCalled(dropped, answered));
  EXPECT_EQ(dropped.error, TVQErrc::cancelled);
  EXPECT_EQ(answered.value, "info");
  EXPECT_EQ(device.connectionsAccepted(), 1u);
}

}  // namespace
}  // namespace tvq::test
