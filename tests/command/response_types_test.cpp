/*
 * Drives every answer type through a command object and a fake device, checking which delegate
 * events and which handler outcome each answer produces, and in what order. Each case pairs a
 * request call with the reply the device gives and the events it should cause. The test suite
 * crosses every case with four ways of delivering the reply's bytes. After each case a
 * device-information request follows, and its answer must come last on the same connection, which
 * shows the reader stayed in step with the stream.
 */
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "command/command_fixture.h"
#include "tvq/TVQError.h"

namespace tvq::test {
namespace {

using Events = std::vector<std::string>;

// One answer type in both forms at once: the request is made with a handler,
// so the answer reaches the delegate and the handler, decoded once for both.
struct ResponseCase {
  const char* name;
  // Given the command and the event list, so the handler's entry lands in the same vector as the
  // delegate's events and their relative order is checked too.
  std::function<void(TVQSocketCommand&, Events&)> request;
  Reply reply;
  // The events in order, without the trailing info event that the test appends itself.
  Events expected;
};

// Each int becomes one raw byte, and a zero stays in the string rather than ending it, so
// bytes({0xFE, 3}) has size 2 and bytes({0}) has size 1.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += static_cast<char>(value);
  return text;
}

// The describe overloads render a handler's value in the same text as the delegate events, so both
// kinds of entries compare against one expected list.
std::string describe(int value) { return std::to_string(value); }
std::string describe(bool value) { return value ? "true" : "false"; }
std::string describe(const std::string& value) { return value; }
// An absent text prints "absent" and an empty one prints nothing, which is what tells
// AngleInvalidText apart from AngleSixByteBody.
std::string describe(const std::optional<std::string>& value) { return value.value_or("absent"); }
// The bytes are copied as chars unchanged, so a body of {7} prints as "\x07", as the UpdateResult
// case expects.
std::string describe(const std::vector<std::uint8_t>& value) {
  return {value.begin(), value.end()};
}

std::string describe(std::error_code error) {
  // Only malformedAnswer is named literally; any other error falls back to its category's message
  // text.
  return error == TVQErrc::malformedAnswer ? "malformedAnswer" : error.message();
}

// The handler's outcome, among the delegate's events: "handler(value)", or
// "handler(error)" when it ends with an error.
template <typename Value>
TVQHandler<Value> handlerInto(Events& events) {
  // Captures the event vector by reference, so the vector must outlive every call of the handler;
  // the value is described only when no error came.
  return [&events](std::error_code error, Value value) {
    events.push_back("handler(" + (error ? describe(error) : describe(value)) + ")");
  };
}

// For handlers that carry no value: success is recorded as "done".
TVQHandler<> doneInto(Events& events) {
  return [&events](std::error_code error) {
    events.push_back("handler(" + (error ? describe(error) : std::string("done")) + ")");
  };
}

// Test names and failure messages show the case by its name.
void PrintTo(const ResponseCase& testCase, std::ostream* out) { *out << testCase.name; }

const std::vector<ResponseCase>& responseCases() {
  using S = std::string;
  using Text = std::optional<std::string>;
  using Bytes = std::vector<std::uint8_t>;
  // A function-local static, built on first use, which is at test registration; its lambdas
  // capture nothing, so the cases need no other state.
  static const std::vector<ResponseCase> cases = {
      {"Info",
       [](auto& c, auto& e) { c.getDeviceMessage(handlerInto<S>(e)); },
       response(2, "Q7 v1.0"),
       {"didReceivedInfo(Q7 v1.0)", "handler(Q7 v1.0)"}},
      {"InfoStrayByteCleaned",
       [](auto& c, auto& e) { c.getDeviceMessage(handlerInto<S>(e)); },
       response(2,
                "ab\xFF"
                "cd"),
       {"didReceivedInfo(abcd)", "handler(abcd)"}},
      {"InfoIncompleteEndCleaned",
       [](auto& c, auto& e) { c.getDeviceMessage(handlerInto<S>(e)); },
       response(2, "ab\xE2\x82"),
       {"didReceivedInfo(ab)", "handler(ab)"}},
      {"InfoBeyondUnicodeCleaned",
       [](auto& c, auto& e) { c.getDeviceMessage(handlerInto<S>(e)); },
       response(2, "a\xF4\x90\x80\x80z"),
       {"didReceivedInfo(az)", "handler(az)"}},
      {"UploadResult",
       [](auto& c, auto& e) { c.requestUploadDevice(handlerInto<int>(e)); },
       response(4, bytes({0})),
       {"didUploadResult(0)", "handler(0)"}},
      {"SendEndOne",
       [](auto& c, auto& e) { c.sendFileEnd(handlerInto<int>(e)); },
       response(6, bytes({1})),
       {"didSendEndResult(1)", "handler(1)"}},
      // The delegate hears only of a file end that succeeded; the handler of any code.
      {"SendEndOtherValue",
       [](auto& c, auto& e) { c.sendFileEnd(handlerInto<int>(e)); },
       response(6, bytes({0})),
       {"handler(0)"}},
      {"BindUsers",
       [](auto& c, auto& e) { c.bingUser("U7", {}, {}, handlerInto<int>(e)); },
       response(10, bytes({1})),
       {"didBingUsersResult(1)", "handler(1)"}},
      {"FirstByteOnly",
       [](auto& c, auto& e) { c.bingUser("U7", {}, {}, handlerInto<int>(e)); },
       response(10, bytes({0xFE, 3})),
       {"didBingUsersResult(254)", "handler(254)"}},
      {"PowerOn",
       [](auto& c, auto& e) { c.devicePower({}, handlerInto<bool>(e)); },
       response(14, "Power=1"),
       {"didPowerResult(true)", "handler(true)"}},
      {"PowerOff",
       [](auto& c, auto& e) { c.devicePower({}, handlerInto<bool>(e)); },
       response(14, "Power=0"),
       {"didPowerResult(false)", "handler(false)"}},
      {"PowerWord",
       [](auto& c, auto& e) { c.devicePower({}, handlerInto<bool>(e)); },
       response(14, "Power=yes"),
       {"didPowerResult(true)", "handler(true)"}},
      {"PowerInvalidText",
       [](auto& c, auto& e) { c.devicePower({}, handlerInto<bool>(e)); },
       response(14, "\xFF"),
       {"didPowerResult(false)", "handler(false)"}},
      {"Luminance255",
       [](auto& c, auto& e) { c.luminanceController({}, handlerInto<S>(e)); },
       response(16, "Luminance=255"),
       {"didLuminanceResult(100)", "handler(100)"}},
      {"Luminance128",
       [](auto& c, auto& e) { c.luminanceController({}, handlerInto<S>(e)); },
       response(16, "Luminance=128"),
       {"didLuminanceResult(50)", "handler(50)"}},
      {"Luminance0",
       [](auto& c, auto& e) { c.luminanceController({}, handlerInto<S>(e)); },
       response(16, "Luminance=0"),
       {"didLuminanceResult(0)", "handler(0)"}},
      {"LuminanceInvalidText",
       [](auto& c, auto& e) { c.luminanceController({}, handlerInto<S>(e)); },
       response(16, "\xFF"),
       {"didLuminanceResult(0)", "handler(0)"}},
      {"Angle",
       [](auto& c, auto& e) { c.angleController({}, handlerInto<Text>(e)); },
       response(18, "Angle=90"),
       {"didAngleResult(90)", "handler(90)"}},
      {"AngleKeyTwice",
       [](auto& c, auto& e) { c.angleController({}, handlerInto<Text>(e)); },
       response(18, "Angle=Angle=9"),
       {"didAngleResult(9)", "handler(9)"}},
      {"AngleSixByteBody",
       [](auto& c, auto& e) { c.angleController({}, handlerInto<Text>(e)); },
       response(18, "Angle="),
       {"didAngleResult()", "handler()"}},
      {"AngleInvalidText",
       [](auto& c, auto& e) { c.angleController({}, handlerInto<Text>(e)); },
       response(18, "\xC0\xAF"),
       {"didAngleResult(absent)", "handler(absent)"}},
      {"PlayingFile",
       [](auto& c, auto& e) { c.getCurrentPlayingFileName({}, handlerInto<Text>(e)); },
       response(28, "playing=clip.mp4"),
       {"didCurrentPlayFileName(clip.mp4)", "handler(clip.mp4)"}},
      // The key is removed wherever it stands, in one pass: what a removal
      // joins stays.
      {"PlayingKeyInsideAndAtTheEnd",
       [](auto& c, auto& e) { c.getCurrentPlayingFileName({}, handlerInto<Text>(e)); },
       response(28, "playing=clipplaying=.mp4playing="),
       {"didCurrentPlayFileName(clip.mp4)", "handler(clip.mp4)"}},
      {"PlayingKeyJoinedByARemoval",
       [](auto& c, auto& e) { c.getCurrentPlayingFileName({}, handlerInto<Text>(e)); },
       response(28, "plaplaying=ying="),
       {"didCurrentPlayFileName(playing=)", "handler(playing=)"}},
      {"PlayingInvalidText",
       [](auto& c, auto& e) { c.getCurrentPlayingFileName({}, handlerInto<Text>(e)); },
       response(28, "playing=\xFF"),
       {"didCurrentPlayFileName(absent)", "handler(absent)"}},
      {"RouterConnected",
       [](auto& c, auto& e) { c.connectRouterSsid("net", "pw", doneInto(e)); },
       headerOnly(101),
       {"didConnectRouter()", "handler(done)"}},
      {"Format",
       [](auto& c, auto& e) { c.formatSDCard(handlerInto<int>(e)); },
       response(110, bytes({0})),
       {"didFormatResult(0)", "handler(0)"}},
      // Without a handler: with one, the update would go on to the file server.
      {"UpdateFileRequested",
       [](auto& c, auto&) { c.updataDeviceWithBinPath("/tmp/fw.bin"); },
       response(112, bytes({0})),
       {}},
      {"UpdateResult",
       [](auto& c, auto& e) { c.sendCommandType(113, {}, handlerInto<Bytes>(e)); },
       response(114, bytes({7})),
       {"didUploadToDeviceResult(7)", "handler(\x07)"}},
      {"WiFiNameSet",
       [](auto& c, auto& e) { c.setWiFiName("Hall", doneInto(e)); },
       headerOnly(116),
       {"didSetWiFiNameSuccess()", "handler(done)"}},
      {"WiFiPasswordSet",
       [](auto& c, auto& e) { c.setWiFiPassword("pw", doneInto(e)); },
       headerOnly(118),
       {"didSetWiFiPasswordSuccess()", "handler(done)"}},
      {"Restart",
       [](auto& c, auto& e) { c.restartCommand(handlerInto<int>(e)); },
       response(120, bytes({255})),
       {"didRestartResult(255)", "handler(255)"}},
      {"UnknownTypeDropped",
       [](auto& c, auto& e) { c.sendCommandType(49, {}, handlerInto<Bytes>(e)); },
       response(50, "whatever"),
       {"handler(whatever)"}},

      // An empty body: a code answer carries no code, so the delegate hears
      // nothing and the handler fails; a text answer carries the empty text.
      {"EmptyUploadResult",
       [](auto& c, auto& e) { c.requestUploadDevice(handlerInto<int>(e)); },
       response(4, ""),
       {"handler(malformedAnswer)"}},
      {"EmptySendEnd",
       [](auto& c, auto& e) { c.sendFileEnd(handlerInto<int>(e)); },
       response(6, ""),
       {"handler(malformedAnswer)"}},
      {"EmptyBindUsers",
       [](auto& c, auto& e) { c.bingUser("U7", {}, {}, handlerInto<int>(e)); },
       response(10, ""),
       {"handler(malformedAnswer)"}},
      {"EmptyFormat",
       [](auto& c, auto& e) { c.formatSDCard(handlerInto<int>(e)); },
       response(110, ""),
       {"handler(malformedAnswer)"}},
      {"EmptyRestart",
       [](auto& c, auto& e) { c.restartCommand(handlerInto<int>(e)); },
       response(120, ""),
       {"handler(malformedAnswer)"}},
      // The raw form takes the body as it is, empty or not.
      {"EmptyUpdateResultRaw",
       [](auto& c, auto& e) { c.sendCommandType(113, {}, handlerInto<Bytes>(e)); },
       response(114, ""),
       {"handler()"}},
      {"EmptyInfo",
       [](auto& c, auto& e) { c.getDeviceMessage(handlerInto<S>(e)); },
       response(2, ""),
       {"didReceivedInfo()", "handler()"}},
      {"EmptyPower",
       [](auto& c, auto& e) { c.devicePower({}, handlerInto<bool>(e)); },
       response(14, ""),
       {"didPowerResult(false)", "handler(false)"}},
      {"EmptyLuminance",
       [](auto& c, auto& e) { c.luminanceController({}, handlerInto<S>(e)); },
       response(16, ""),
       {"didLuminanceResult(0)", "handler(0)"}},
      {"EmptyAngle",
       [](auto& c, auto& e) { c.angleController({}, handlerInto<Text>(e)); },
       response(18, ""),
       {"didAngleResult()", "handler()"}},
      {"EmptyPlayingFile",
       [](auto& c, auto& e) { c.getCurrentPlayingFileName({}, handlerInto<Text>(e)); },
       response(28, ""),
       {"didCurrentPlayFileName()", "handler()"}},
  };
  // Returning a reference is valid because the static lives for the rest of the program.
  return cases;
}

// Which way the reply's bytes reach the app; each case must yield the same events under all four.
enum class Delivery { together, byteByByte, oddPieces, withoutEndMarker };

Reply delivered(Reply reply, Delivery delivery) {
  switch (delivery) {
    case Delivery::together:
      return reply;
    case Delivery::byteByByte:
      // Moves from the by-value copy, so the case table's reply stays intact for the other
      // deliveries.
      return std::move(reply).byteByByte();
    case Delivery::oddPieces:
      return std::move(reply).inPieces({2, 5, 3});
    case Delivery::withoutEndMarker:
      // Drops the last byte of the reply, so reply.bytes must not be empty; the expected events
      // stay the same, so the answer has to be decoded without that byte.
      reply.bytes.pop_back();
      return reply;
  }
  // Reached only for a value outside the four enumerators, and then the reply goes unchanged.
  return reply;
}

// The returned names become part of the test names, so they must stay plain alphanumeric words.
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
  // Empty only for a value outside the enumerators.
  return "";
}

// Lets gtest show a delivery by its name in failure messages instead of its integer.
void PrintTo(Delivery delivery, std::ostream* out) { *out << deliveryName(delivery); }

// The fixture supplies the device, the command, the recorder and waitForEvents; the parameter is
// one case with one delivery.
class ResponseTypes : public CommandFixture,
                      public ::testing::WithParamInterface<std::tuple<ResponseCase, Delivery>> {};

// Each response is followed by a device-information request, whose answer shows
// that the reads are still in step with the stream.
TEST_P(ResponseTypes, EachResponseReachesItsCallbackAndHandlerAndTheStreamStaysInStep) {
  const auto& [responseCase, delivery] = GetParam();
  // Both replies are queued before any request goes out, so the device answers the two requests in
  // order.
  device.answerNext(delivered(responseCase.reply, delivery));
  device.answerNext(delivered(response(2, "next"), delivery));
  // The info request is issued right away without waiting for the first answer, so it has to be
  // queued behind the first request and its answer must not be mistaken for the first one's.
  responseCase.request(*command, recorder.events);
  // Without a handler, this answer shows up only as the delegate's didReceivedInfo event.
  command->getDeviceMessage();

  Events expected = responseCase.expected;
  expected.push_back("didReceivedInfo(next)");
  // Waits only for the expected count of events, and prints what did arrive if that count is never
  // reached.
  ASSERT_TRUE(waitForEvents(expected.size())) << ::testing::PrintToString(recorder.events);
  // Exact equality, so a missing, extra or reordered event fails, as would a handler given another
  // request's answer.
  EXPECT_EQ(recorder.events, expected);
  // A single accepted connection shows that no delivery, not even one without its last byte,
  // caused a reconnect.
  EXPECT_EQ(device.connectionsAccepted(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseTypes,
    ::testing::Combine(::testing::ValuesIn(responseCases()),
                       ::testing::Values(Delivery::together, Delivery::byteByByte,
                                         Delivery::oddPieces, Delivery::withoutEndMarker)),
    [](const auto& param) {
      // The case name and delivery name are joined, for example PowerOnByteByByte, so every case
      // name must be unique and a valid identifier.
      return std::string(std::get<0>(param.param).name) + deliveryName(std::get<1>(param.param));
    });

}  // namespace
}  // namespace tvq::test
