// An app may let its command object go from inside any callback: its own
// handlers and delegate, and those of other objects on the same loop. Nothing
// may then run on the freed object (the sanitizers' build shows it), and every
// other request still waiting hears once that it was cancelled.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "command/command_fixture.h"
#include "completion/completion_fixture.h"
#include "tvq/TVQError.h"

namespace tvq::test {
namespace {

using namespace std::chrono_literals;

// The object under test and a neighbour on the same loop, each with its device.
struct Scene {
  TVQSocketCommand& command;
  FakeDevice& device;
  TVQSocketCommand& neighbour;
  FakeDevice& neighbourDevice;
  // Lets the object under test go.
  std::function<void()> end;
};

struct EndingCase {
  const char* name;
  // Arranges for `end` to be called from a callback, then sets things going.
  std::function<void(Scene&)> arrange;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class EndingInACallback : public ::testing::TestWithParam<EndingCase> {
 protected:
  EndingInACallback() {
    DeviceSettings settings = loopbackDevice(device.port());
    settings.responseDeadline = 200ms;
    command = std::make_unique<TVQSocketCommand>(settings);
    neighbour = std::make_unique<TVQSocketCommand>(loopbackDevice(neighbourDevice.port()));
  }

  FakeDevice device{tvq::test::mainLoopIo()};
  FakeDevice neighbourDevice{tvq::test::mainLoopIo()};
  std::unique_ptr<TVQSocketCommand> command;
  std::unique_ptr<TVQSocketCommand> neighbour;
};

TEST_P(EndingInACallback, CancelsEveryOtherRequestOnceAndRunsNothingMore) {
  // Behind one of its type that is never answered: it is still waiting when the object goes.
  Outcome<int> waiting;
  command->restartCommand([](std::error_code, int) {});
  command->restartCommand(waiting.handler());
  int ended = 0;
  Scene scene{*command, device, *neighbour, neighbourDevice, [&] {
                ++ended;
                command.reset();
              }};
  GetParam().arrange(scene);

  ASSERT_TRUE(allCalled(waiting));
  settle();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(waiting.calls, 1);
  EXPECT_EQ(waiting.error, TVQErrc::cancelled);
}

const EndingCase kEndingCases[] = {
    {"InItsOwnHandler",
     [](Scene& s) {
       // A second frame in the same read: the channel would go on to read it.
       s.device.answerNext(response(2, "one").followedBy(response(18, "Angle=1")));
       s.command.getDeviceMessage([end = s.end](std::error_code, const std::string&) { end(); });
     }},
    {"InADelegateCallback",
     [](Scene& s) {
       auto delegate = std::make_shared<TVQCommandDelegate>();
       delegate->didReceivedInfo = [end = s.end](const std::string&) { end(); };
       s.command.setDelegate(delegate);
       s.device.answerNext(response(2, "one").followedBy(response(18, "Angle=1")));
       // Its handler runs after the delegate: it must hear of nothing but the cancel.
       s.command.getDeviceMessage([](std::error_code error, const std::string&) {
         EXPECT_TRUE(error == TVQErrc::cancelled || !error);
       });
     }},
    {"InANoAnswerHandler",
     [](Scene& s) {
       // Two deadlines due together: the channel would go on to the second.
       s.command.getDeviceMessage([end = s.end](std::error_code, const std::string&) { end(); });
       s.command.formatSDCard([](std::error_code, int) {});
     }},
    {"InDidDisconnected",
     [](Scene& s) {
       auto delegate = std::make_shared<TVQCommandDelegate>();
       delegate->didDisconnected = s.end;
       s.command.setDelegate(delegate);
       s.device.answerNext(response(2, "one").droppedAfter(3));
       s.command.getDeviceMessage([](std::error_code, const std::string&) {});
     }},
    {"InAnotherObjectsHandler",
     [](Scene& s) {
       s.neighbourDevice.answerNext(response(2, "one"));
       s.command.getDeviceMessage([](std::error_code, const std::string&) {});
       s.neighbour.getDeviceMessage([end = s.end](std::error_code, const std::string&) { end(); });
       s.neighbour.restartCommand([](std::error_code, int) {});
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, EndingInACallback, ::testing::ValuesIn(kEndingCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace tvq::test
