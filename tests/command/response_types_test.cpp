#include <functional>
#include <string>
#include <vector>

#include "command/command_fixture.h"

namespace tvq::test {
namespace {

using Events = std::vector<std::string>;

struct ResponseCase {
  const char* name;
  std::function<void(TVQSocketCommand&)> request;
  Reply reply;
  Events expected;
};

std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += static_cast<char>(value);
  return text;
}

// Test names and failure messages show the case by its name.
void PrintTo(const ResponseCase& testCase, std::ostream* out) { *out << testCase.name; }

const std::vector<ResponseCase>& responseCases() {
  static const std::vector<ResponseCase> cases = {
      {"Info",
       [](auto& c) { c.getDeviceMessage(); },
       response(2, "Q7 v1.0"),
       {"didReceivedInfo(Q7 v1.0)"}},
      {"InfoStrayByteCleaned",
       [](auto& c) { c.getDeviceMessage(); },
       response(2,
                "ab\xFF"
                "cd"),
       {"didReceivedInfo(abcd)"}},
      {"InfoIncompleteEndCleaned",
       [](auto& c) { c.getDeviceMessage(); },
       response(2, "ab\xE2\x82"),
       {"didReceivedInfo(ab)"}},
      {"InfoBeyondUnicodeCleaned",
       [](auto& c) { c.getDeviceMessage(); },
       response(2, "a\xF4\x90\x80\x80z"),
       {"didReceivedInfo(az)"}},
      {"UploadResult",
       [](auto& c) { c.requestUploadDevice(); },
       response(4, bytes({0})),
       {"didUploadResult(0)"}},
      {"SendEndOne",
       [](auto& c) { c.sendFileEnd(); },
       response(6, bytes({1})),
       {"didSendEndResult(1)"}},
      {"SendEndOtherValue", [](auto& c) { c.sendFileEnd(); }, response(6, bytes({0})), {}},
      {"BindUsers",
       [](auto& c) { c.bingUser("U7", {}, {}); },
       response(10, bytes({1})),
       {"didBingUsersResult(1)"}},
      {"FirstByteOnly",
       [](auto& c) { c.bingUser("U7", {}, {}); },
       response(10, bytes({0xFE, 3})),
       {"didBingUsersResult(254)"}},
      {"EmptyFirstByteBodySkipped",
       [](auto& c) { c.bingUser("U7", {}, {}); },
       response(10, ""),
       {}},
      {"EmptyUpdateResultSkipped",
       [](auto& c) { c.sendCommandType(113, {}); },
       response(114, ""),
       {}},
      {"EmptyRestartResultSkipped", [](auto& c) { c.restartCommand(); }, response(120, ""), {}},
      {"InfoEmptyBody",
       [](auto& c) { c.getDeviceMessage(); },
       response(2, ""),
       {"didReceivedInfo()"}},
      {"PowerEmptyBody",
       [](auto& c) { c.devicePower({}); },
       response(14, ""),
       {"didPowerResult(false)"}},
      {"LuminanceEmptyBody",
       [](auto& c) { c.luminanceController({}); },
       response(16, ""),
       {"didLuminanceResult(0)"}},
      {"PowerOn",
       [](auto& c) { c.devicePower({}); },
       response(14, "Power=1"),
       {"didPowerResult(true)"}},
      {"PowerOff",
       [](auto& c) { c.devicePower({}); },
       response(14, "Power=0"),
       {"didPowerResult(false)"}},
      {"PowerWord",
       [](auto& c) { c.devicePower({}); },
       response(14, "Power=yes"),
       {"didPowerResult(true)"}},
      {"PowerInvalidText",
       [](auto& c) { c.devicePower({}); },
       response(14, "\xFF"),
       {"didPowerResult(false)"}},
      {"Luminance255",
       [](auto& c) { c.luminanceController({}); },
       response(16, "Luminance=255"),
       {"didLuminanceResult(100)"}},
      {"Luminance128",
       [](auto& c) { c.luminanceController({}); },
       response(16, "Luminance=128"),
       {"didLuminanceResult(50)"}},
      {"Luminance0",
       [](auto& c) { c.luminanceController({}); },
       response(16, "Luminance=0"),
       {"didLuminanceResult(0)"}},
      {"LuminanceInvalidText",
       [](auto& c) { c.luminanceController({}); },
       response(16, "\xFF"),
       {"didLuminanceResult(0)"}},
      {"Angle",
       [](auto& c) { c.angleController({}); },
       response(18, "Angle=90"),
       {"didAngleResult(90)"}},
      {"AngleKeyTwice",
       [](auto& c) { c.angleController({}); },
       response(18, "Angle=Angle=9"),
       {"didAngleResult(9)"}},
      {"AngleSixByteBody",
       [](auto& c) { c.angleController({}); },
       response(18, "Angle="),
       {"didAngleResult()"}},
      {"AngleEmptyBody",
       [](auto& c) { c.angleController({}); },
       response(18, ""),
       {"didAngleResult()"}},
      {"AngleInvalidText",
       [](auto& c) { c.angleController({}); },
       response(18, "\xC0\xAF"),
       {"didAngleResult(absent)"}},
      {"PlayingFile",
       [](auto& c) { c.getCurrentPlayingFileName({}); },
       response(28, "playing=clip.mp4"),
       {"didCurrentPlayFileName(clip.mp4)"}},
      {"PlayingInvalidText",
       [](auto& c) { c.getCurrentPlayingFileName({}); },
       response(28, "playing=\xFF"),
       {"didCurrentPlayFileName(absent)"}},
      {"RouterConnected",
       [](auto& c) { c.connectRouterSsid("net", "pw"); },
       headerOnly(101),
       {"didConnectRouter()"}},
      {"Format",
       [](auto& c) { c.formatSDCard(); },
       response(110, bytes({0})),
       {"didFormatResult(0)"}},
      {"UpdateFileRequested",
       [](auto& c) { c.updataDeviceWithBinPath("/tmp/fw.bin"); },
       response(112, bytes({0})),
       {}},
      {"UpdateResult",
       [](auto& c) { c.sendCommandType(113, {}); },
       response(114, bytes({7})),
       {"didUploadToDeviceResult(7)"}},
      {"WiFiNameSet",
       [](auto& c) { c.setWiFiName("Hall"); },
       headerOnly(116),
       {"didSetWiFiNameSuccess()"}},
      {"WiFiPasswordSet",
       [](auto& c) { c.setWiFiPassword("pw"); },
       headerOnly(118),
       {"didSetWiFiPasswordSuccess()"}},
      {"Restart",
       [](auto& c) { c.restartCommand(); },
       response(120, bytes({255})),
       {"didRestartResult(255)"}},
      {"UnknownTypeDropped",
       [](auto& c) { c.sendCommandType(49, {}); },
       response(50, "whatever"),
       {}},
  };
  return cases;
}

enum class Delivery { together, byteByByte, oddPieces, withoutEndMarker };

Reply delivered(Reply reply, Delivery delivery) {
  switch (delivery) {
    case Delivery::together:
      return reply;
    case Delivery::byteByByte:
      return std::move(reply).byteByByte();
    case Delivery::oddPieces:
      return std::move(reply).inPieces({2, 5, 3});
    case Delivery::withoutEndMarker:
      reply.bytes.pop_back();
      return reply;
  }
  return reply;
}

std::string deliveryName(Delivery delivery) {
  switch (delivery) {
    case Delivery::together:
      return "Together";
    case Delivery::byteByByte:
      return "ByteByByte";
    case Delivery::oddPieces:
      return "OddPieces";
    case Delivery::withoutEndMarker:
      return "WithoutEndMarker";
  }
  return "";
}

void PrintTo(Delivery delivery, std::ostream* out) { *out << deliveryName(delivery); }

class ResponseTypes : public CommandFixture,
                      public ::testing::WithParamInterface<std::tuple<ResponseCase, Delivery>> {};

// Each response is followed by a device-information request, whose answer shows
// that the reads are still in step with the stream.
TEST_P(ResponseTypes, EachResponseReachesItsCallbackAndTheStreamStaysInStep) {
  const auto& [responseCase, delivery] = GetParam();
  device.answerNext(delivered(responseCase.reply, delivery));
  device.answerNext(delivered(response(2, "next"), delivery));
  responseCase.request(*command);
  command->getDeviceMessage();

  Events expected = responseCase.expected;
  expected.push_back("didReceivedInfo(next)");
  ASSERT_TRUE(waitForEvents(expected.size())) << ::testing::PrintToString(recorder.events);
  EXPECT_EQ(recorder.events, expected);
  EXPECT_EQ(device.connectionsAccepted(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseTypes,
    ::testing::Combine(::testing::ValuesIn(responseCases()),
                       ::testing::Values(Delivery::together, Delivery::byteByByte,
                                         Delivery::oddPieces, Delivery::withoutEndMarker)),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) + deliveryName(std::get<1>(param.param));
    });

}  // namespace
}  // namespace tvq::test
