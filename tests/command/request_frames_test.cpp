/*
 * Holds a parameterized table of request frames. Each case runs one TVQSocketCommand operation and
 * gives either the exact bytes the device must receive or no frame at all. The literal cases spell
 * out the layout: 0x7E, the payload length (04 00 00 00 for four bytes), the low byte of the type,
 * the payload, then 0x7F. The remaining cases build their bytes with requestFrame. The largest
 * payload, 1017 bytes, plus those 7 bytes fills 1024 bytes; 1018 is refused.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command/command_fixture.h"

namespace tvq::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// operation acts on the fixture's command; expected holds the full frame bytes, including the
// markers.
struct FrameCase {
  const char* name;
  std::function<void(TVQSocketCommand&)> operation;
  std::optional<Bytes> expected;  // absent: no frame at all
};

// Stands for no value, which differs from an empty string: PowerQuery sends type 13 bare, while
// PowerEmpty sends "Power=".
std::optional<std::string> absent() { return std::nullopt; }

// Test names and failure messages show the case by its name.
void PrintTo(const FrameCase& testCase, std::ostream* out) { *out << testCase.name; }

// Built once and kept for the whole run. Among the table's rules: bingUser joins only non-empty
// fields with & in a fixed order and sends nothing if none remain. Values are never escaped, as
// ConnectRouter's "my&net" shows. setWiFiName adds "Q7_" only when a name is given. Only the
// lowercase endings mp4, jpeg, jpg and png give a playing payload. A bin path is needed for type
// 111 to go out, though its frame carries no payload.
const std::vector<FrameCase>& frameCases() {
  // Luminance percent is scaled to 0..255 and truncated: 50 gives 127 (127.5), 90 gives 229, 42
  // gives 107. Parsing skips leading blanks, stops at trailing text ("75%" is 75), and reads
  // non-numbers as 0. Values outside 0..100, including ones beyond 32 bits, send nothing. Angle
  // only range-checks 0..360 and sends the text unchanged, and "save" in lowercase passes through
  // verbatim for both.
  static const std::vector<FrameCase> cases = {
      // The frame writer itself.
      {"NoPayload", [](auto& c) { c.sendCommandType(1, absent()); },
       Bytes{0x7E, 0x00, 0x00, 0x00, 0x00, 0x01, 0x7F}},
      {"SavePayload", [](auto& c) { c.sendCommandType(15, "save"); },
       Bytes{0x7E, 0x04, 0x00, 0x00, 0x00, 0x0F, 0x73, 0x61, 0x76, 0x65, 0x7F}},
      {"EmptyTextIsNoPayload", [](auto& c) { c.sendCommandType(1, ""); },
       Bytes{0x7E, 0x00, 0x00, 0x00, 0x00, 0x01, 0x7F}},
      {"MultiByteCountedInBytes", [](auto& c) { c.sendCommandType(9, "\xC3\xA9"); },
       Bytes{0x7E, 0x02, 0x00, 0x00, 0x00, 0x09, 0xC3, 0xA9, 0x7F}},
      {"UpToFirstZero", [](auto& c) { c.sendCommandType(9, std::string("ab\0cd", 5)); },
       requestFrame(9, "ab")},
      {"LowEightBitsOfType", [](auto& c) { c.sendCommandType(0x10F, absent()); },
       requestFrame(0x0F)},
      {"LargestPayloadFillsTheFrame", [](auto& c) { c.sendCommandType(9, std::string(1017, 'x')); },
       requestFrame(9, std::string(1017, 'x'))},
      {"PayloadTooLargeIsRefused", [](auto& c) { c.sendCommandType(9, std::string(1018, 'x')); },
       std::nullopt},

      // The command set.
      {"GetDeviceMessage", [](auto& c) { c.getDeviceMessage(); }, requestFrame(1)},
      {"RequestUploadDevice", [](auto& c) { c.requestUploadDevice(); },
       requestFrame(3, "DisplayImageId=100010000111")},
      {"SendFileEnd", [](auto& c) { c.sendFileEnd(); }, requestFrame(5)},
      {"BingUserAll", [](auto& c) { c.bingUser("U7", "Hall", "D2"); },
       requestFrame(9, "AdvertisersCode=U7&DeviceName=Hall&Domain=D2")},
      {"BingUserWithoutName", [](auto& c) { c.bingUser("U7", absent(), "D2"); },
       requestFrame(9, "AdvertisersCode=U7&Domain=D2")},
      {"BingUserNameOnly", [](auto& c) { c.bingUser(absent(), "Hall", absent()); },
       requestFrame(9, "DeviceName=Hall")},
      {"BingUserEmptyCodeSkipped", [](auto& c) { c.bingUser("", "Hall", "D2"); },
       requestFrame(9, "DeviceName=Hall&Domain=D2")},
      {"BingUserValuesUnchanged", [](auto& c) { c.bingUser("a&b=c", absent(), absent()); },
       requestFrame(9, "AdvertisersCode=a&b=c")},
      {"BingUserAllAbsent", [](auto& c) { c.bingUser(absent(), absent(), absent()); },
       std::nullopt},
      {"BingUserAllEmpty", [](auto& c) { c.bingUser("", "", ""); }, std::nullopt},
      {"PowerQuery", [](auto& c) { c.devicePower(absent()); }, requestFrame(13)},
      {"PowerEmpty", [](auto& c) { c.devicePower(""); }, requestFrame(13, "Power=")},
      {"PowerOn", [](auto& c) { c.devicePower("1"); }, requestFrame(13, "Power=1")},
      {"Luminance50", [](auto& c) { c.luminanceController("50"); },
       requestFrame(15, "Luminance=127")},
      {"Luminance100", [](auto& c) { c.luminanceController("100"); },
       requestFrame(15, "Luminance=255")},
      {"Luminance0", [](auto& c) { c.luminanceController("0"); }, requestFrame(15, "Luminance=0")},
      {"Luminance90", [](auto& c) { c.luminanceController("90"); },
       requestFrame(15, "Luminance=229")},
      {"Luminance101", [](auto& c) { c.luminanceController("101"); }, std::nullopt},
      {"LuminanceNegative", [](auto& c) { c.luminanceController("-1"); }, std::nullopt},
      {"LuminancePast32Bits", [](auto& c) { c.luminanceController("4294967296"); }, std::nullopt},
      {"LuminanceBelow32Bits", [](auto& c) { c.luminanceController("-4294967296"); }, std::nullopt},
      {"LuminanceNotANumber", [](auto& c) { c.luminanceController("abc"); },
       requestFrame(15, "Luminance=0")},
      {"LuminanceCapitalSave", [](auto& c) { c.luminanceController("Save"); },
       requestFrame(15, "Luminance=0")},
      {"LuminanceEmpty", [](auto& c) { c.luminanceController(""); },
       requestFrame(15, "Luminance=0")},
      {"LuminanceLeadingBlanks", [](auto& c) { c.luminanceController("  42"); },
       requestFrame(15, "Luminance=107")},
      {"LuminanceTrailingText", [](auto& c) { c.luminanceController("75%"); },
       requestFrame(15, "Luminance=191")},
      {"LuminanceSave", [](auto& c) { c.luminanceController("save"); }, requestFrame(15, "save")},
      {"LuminanceQuery", [](auto& c) { c.luminanceController(absent()); }, requestFrame(15)},
      {"Angle360", [](auto& c) { c.angleController("360"); }, requestFrame(17, "Angle=360")},
      {"Angle361", [](auto& c) { c.angleController("361"); }, std::nullopt},
      {"AngleNegative", [](auto& c) { c.angleController("-1"); }, std::nullopt},
      {"AngleTextUnchanged", [](auto& c) { c.angleController("90.5"); },
       requestFrame(17, "Angle=90.5")},
      {"AngleBlanksKept", [](auto& c) { c.angleController(" 90"); }, requestFrame(17, "Angle= 90")},
      {"AngleEmpty", [](auto& c) { c.angleController(""); }, requestFrame(17, "Angle=")},
      {"AngleNotANumber", [](auto& c) { c.angleController("abc"); }, requestFrame(17, "Angle=abc")},
      {"AngleSave", [](auto& c) { c.angleController("save"); }, requestFrame(17, "save")},
      {"AngleQuery", [](auto& c) { c.angleController(absent()); }, requestFrame(17)},
      {"PlayingMp4", [](auto& c) { c.getCurrentPlayingFileName("clip.mp4"); },
       requestFrame(27, "playing=clip.mp4")},
      {"PlayingJpeg", [](auto& c) { c.getCurrentPlayingFileName("a.jpeg"); },
       requestFrame(27, "playing=a.jpeg")},
      {"PlayingJpg", [](auto& c) { c.getCurrentPlayingFileName("b.jpg"); },
       requestFrame(27, "playing=b.jpg")},
      {"PlayingPng", [](auto& c) { c.getCurrentPlayingFileName("c.png"); },
       requestFrame(27, "playing=c.png")},
      {"PlayingUpperCaseEnding", [](auto& c) { c.getCurrentPlayingFileName("clip.MP4"); },
       requestFrame(27)},
      {"PlayingOtherEnding", [](auto& c) { c.getCurrentPlayingFileName("clip.avi"); },
       requestFrame(27)},
      {"PlayingEmpty", [](auto& c) { c.getCurrentPlayingFileName(""); }, requestFrame(27)},
      {"PlayingQuery", [](auto& c) { c.getCurrentPlayingFileName(absent()); }, requestFrame(27)},
      {"ConnectRouter", [](auto& c) { c.connectRouterSsid("my&net", "pw=1"); },
       requestFrame(100, "ssid=my&net&pass=pw=1&encry=2")},
      {"FormatSDCard", [](auto& c) { c.formatSDCard(); }, requestFrame(109)},
      {"WiFiNameAbsent", [](auto& c) { c.setWiFiName(absent()); }, requestFrame(115, "wifiname=")},
      {"WiFiNameEmpty", [](auto& c) { c.setWiFiName(""); }, requestFrame(115, "wifiname=Q7_")},
      {"WiFiName", [](auto& c) { c.setWiFiName("Hall"); }, requestFrame(115, "wifiname=Q7_Hall")},
      {"WiFiNameMultiByte", [](auto& c) { c.setWiFiName("Caf\xC3\xA9"); },
       requestFrame(115, "wifiname=Q7_Caf\xC3\xA9")},
      {"WiFiPasswordEmpty", [](auto& c) { c.setWiFiPassword(""); }, requestFrame(117, "wifipass=")},
      {"WiFiPassword", [](auto& c) { c.setWiFiPassword("s3cret"); },
       requestFrame(117, "wifipass=s3cret")},
      {"Restart", [](auto& c) { c.restartCommand(); }, requestFrame(119)},
      {"UpdateWithPath", [](auto& c) { c.updataDeviceWithBinPath("/tmp/fw.bin"); },
       requestFrame(111)},
      {"UpdateWithoutPath", [](auto& c) { c.updataDeviceWithBinPath(absent()); }, std::nullopt},
      {"UpdateWithEmptyPath", [](auto& c) { c.updataDeviceWithBinPath(""); }, std::nullopt},
  };
  return cases;
}

// CommandFixture supplies the command, the fake device, the delegate recorder and the log that
// each case checks.
class RequestFrames : public CommandFixture, public ::testing::WithParamInterface<FrameCase> {};

// A getDeviceMessage sent right after the operation shows whether the operation
// sent anything: the device sees it first only when the operation sent nothing.
TEST_P(RequestFrames, TheDeviceReceivesExactlyTheExpectedFrame) {
  const FrameCase& frameCase = GetParam();
  frameCase.operation(*command);
  // When no frame is expected, a bare getDeviceMessage gives the device something to wait for; it
  // must arrive first, proving nothing was sent before it.
  if (!frameCase.expected) command->getDeviceMessage();
  ASSERT_TRUE(waitForFrames(1));
  EXPECT_EQ(device.frames().front().bytes, frameCase.expected.value_or(requestFrame(1)));
  if (!frameCase.expected) {
    // Refused requests must call no delegate callback.
    EXPECT_TRUE(recorder.events.empty());
    // A failed check logs nothing; only the refused oversized payload says why.
    EXPECT_EQ(log.lines.size(),
              std::string(frameCase.name) == "PayloadTooLargeIsRefused" ? 1u : 0u);
  }
}

// Case names become test names, so each must be unique and made only of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, RequestFrames, ::testing::ValuesIn(frameCases()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tvq::test
