// A device that misbehaves in the middle of a response: afterwards the next
// command gets its own answer, and no descriptor is left open.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "robustness/echo_device.h"
#include "robustness/open_descriptors.h"
#include "support/captured_log.h"
#include "support/main_loop_io.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::test {
namespace {

using namespace std::chrono_literals;

struct DeviceFault {
  const char* name;
  // The reply to the request "playing=fault.jpg", instead of its echo.
  Reply reply;
  // Whether the fault's own request still gets its answer.
  bool answered;
  // Whether the connection ends, by the device's doing or by the library's.
  bool disconnects;
};

std::vector<std::uint8_t> echoBytes(const std::string& name) {
  return response(28, "playing=" + name).bytes;
}

std::vector<DeviceFault> deviceFaults() {
  const std::vector<std::uint8_t> oneByte = {0x00};
  const std::vector<std::uint8_t> sevenBytes = {1, 2, 3, 4, 5, 6, 7};
  // Looks like a header of type 28, with a length far above any answer.
  const std::vector<std::uint8_t> sixBytes = {0x7E, 0x00, 0x00, 0x00, 0x40, 28};
  const std::vector<std::uint8_t> withoutEndMarker = response(28, "playing=fault.jpg", false).bytes;
  return {
      {"ResetInsideTheBody", response(28, "playing=fault.jpg").droppedAfter(10), false, true},
      {"ResetInsideTheHeader", response(28, "playing=fault.jpg").droppedAfter(3), false, true},
      {"ResetRightAfterTheAnswer", response(28, "playing=fault.jpg").droppedAfter(100), true, true},
      // Bytes that start no frame are skipped; the request is given up at its deadline.
      {"TwoGiBBody", announcingLength(28, 0x7FFFFFFF), false, false},
      {"NegativeLength", announcingLength(28, -1), false, false},
      {"MostNegativeLength", announcingLength(28, INT32_MIN), false, false},
      {"GarbageInsteadOfAnAnswer", rawBytes({'G', 'A', 'R', 'B', 'A', 'G', 'E', '!', '!'}), false,
       false},
      {"NoAnswerAtAll", noAnswer(), false, false},
      {"BodyThatStopsComing", announcingLength(28, 100), false, true},
      {"OneByteAfterTheAnswer", rawBytes(concatenated(echoBytes("fault.jpg"), oneByte)), true,
       false},
      {"OneByteAfterTheAnswerByteByByte",
       rawBytes(concatenated(echoBytes("fault.jpg"), oneByte)).byteByByte(), true, false},
      {"SevenBytesAfterTheAnswer", rawBytes(concatenated(echoBytes("fault.jpg"), sevenBytes)), true,
       false},
      {"HeaderLikeBytesAfterTheAnswer", rawBytes(concatenated(withoutEndMarker, sixBytes)), true,
       false},
      {"KilobytesAfterTheAnswer",
       rawBytes(concatenated(echoBytes("fault.jpg"), std::vector<std::uint8_t>(3000, 0xAB))), true,
       false},
      {"AnswerCutIntoBytes", response(28, "playing=fault.jpg").byteByByte(), true, false},
  };
}

void PrintTo(const DeviceFault& fault, std::ostream* out) { *out << fault.name; }

class DeviceFaults : public ::testing::TestWithParam<DeviceFault> {
 protected:
  DeviceFaults() {
    DeviceSettings settings = deviceSettings();
    settings.commandPort = device.port();
    settings.responseDeadline = 300ms;
    setDeviceSettings(settings);
    device.answerEveryRequest(echoEveryRequest);
    auto delegate = std::make_shared<TVQCommandDelegate>();
    delegate->didCurrentPlayFileName = [this](const std::optional<std::string>& name) {
      answers.push_back(name.value_or("absent"));
    };
    delegate->didDisconnected = [this] { ++disconnects; };
    command.setDelegate(delegate);
  }

  bool ask(const std::string& name) {
    const auto before = answers.size();
    command.getCurrentPlayingFileName(name);
    return mainloop::runUntil([&] { return answers.size() > before; }, 5s) &&
           answers.back() == name;
  }

  ~DeviceFaults() override {
    DeviceSettings settings = deviceSettings();
    settings.responseDeadline = 10s;
    setDeviceSettings(settings);
  }

  CapturedLog log;
  FakeDevice device{tvq::test::mainLoopIo()};
  TVQSocketCommand command;
  std::vector<std::string> answers;
  int disconnects = 0;
};

TEST_P(DeviceFaults, TheNextCommandGetsItsOwnAnswerAndNoDescriptorIsLeft) {
  const DeviceFault& fault = GetParam();
  ASSERT_TRUE(ask("before.jpg"));
  const auto descriptors = openDescriptorCount();

  device.answerNext(fault.reply);
  command.getCurrentPlayingFileName("fault.jpg");
  // The channel does not resend by itself: a command sent before the drop is
  // reported would be lost with the connection.
  ASSERT_TRUE(mainloop::runUntil(
      [&] {
        return answers.size() == (fault.answered ? 2u : 1u) &&
               (disconnects > 0) == fault.disconnects;
      },
      5s));

  EXPECT_TRUE(ask("after.jpg"));
  const std::vector<std::string> expected =
      fault.answered ? std::vector<std::string>{"before.jpg", "fault.jpg", "after.jpg"}
                     : std::vector<std::string>{"before.jpg", "after.jpg"};
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(disconnects > 0, fault.disconnects);
  EXPECT_EQ(openDescriptorCount(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Robustness, DeviceFaults, ::testing::ValuesIn(deviceFaults()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tvq::test
