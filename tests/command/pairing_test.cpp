// The device does unusual things: frames nobody asked for, requests it never
// answers, late end markers, bytes that are no frame. Every answer must still
// reach the callback of its own request.
#include <chrono>
#include <string>
#include <vector>

#include "command/command_fixture.h"

namespace tvq::test {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;
using Lines = std::vector<std::string>;

std::vector<std::uint8_t> bytesOf(const Reply& reply) { return reply.bytes; }

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class Pairing : public CommandFixture {
 protected:
  // Settings are read when the command object makes its socket, at the first command.
  void setResponseDeadline(std::chrono::milliseconds deadline) {
    DeviceSettings settings = deviceSettings();
    settings.responseDeadline = deadline;
    setDeviceSettings(settings);
  }
  ~Pairing() override { setResponseDeadline(10s); }

  // A first exchange, so that the connection is up and idle.
  void connect() {
    device.answerNext(response(2, "hello"));
    command->getDeviceMessage();
    ASSERT_TRUE(waitForEvents(1));
    recorder.events.clear();
  }
};

// Sent unasked while the channel is idle, a frame used to be taken as the start
// of the next answer, which put every later callback one answer behind.
TEST_F(Pairing, AFrameSentUnaskedWhileIdleReachesItsCallbackAndTheNextAnswerItsOwn) {
  connect();
  device.sendNow(response(14, "Power=1"));
  ASSERT_TRUE(waitForEvents(1));
  device.answerNext(response(16, "Luminance=255"));
  command->luminanceController({});
  ASSERT_TRUE(waitForEvents(2));
  device.answerNext(response(16, "Luminance=0"));
  command->luminanceController({});
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(recorder.events,
            (Events{"didPowerResult(true)", "didLuminanceResult(100)", "didLuminanceResult(0)"}));
  EXPECT_TRUE(log.lines.empty());
}

struct UnaskedCase {
  const char* name;
  // The device's reply to a brightness query, with a power report beside it.
  Reply reply;
  Events expected;
};

void PrintTo(const UnaskedCase& testCase, std::ostream* out) { *out << testCase.name; }

class UnaskedFrames : public Pairing, public ::testing::WithParamInterface<UnaskedCase> {};

// A request sent behind the query shows that the stream is still in step.
TEST_P(UnaskedFrames, ReachTheirCallbacksAndReleaseNoRequest) {
  device.answerNext(GetParam().reply);
  device.answerNext(response(2, "next"));
  command->luminanceController({});
  command->getDeviceMessage();
  Events expected = GetParam().expected;
  expected.push_back("didReceivedInfo(next)");
  ASSERT_TRUE(waitForEvents(expected.size())) << ::testing::PrintToString(recorder.events);
  EXPECT_EQ(recorder.events, expected);
  EXPECT_TRUE(log.lines.empty()) << ::testing::PrintToString(log.lines);
  EXPECT_EQ(device.connectionsAccepted(), 1u);
}

const Reply kPower = response(14, "Power=1");
const Reply kLuminance = response(16, "Luminance=255");

INSTANTIATE_TEST_SUITE_P(
    Table, UnaskedFrames,
    ::testing::Values(
        UnaskedCase{"GluedBeforeTheAnswer",
                    rawBytes(joined({bytesOf(kPower), bytesOf(kLuminance)})),
                    {"didPowerResult(true)", "didLuminanceResult(100)"}},
        UnaskedCase{"GluedAfterTheAnswer",
                    rawBytes(joined({bytesOf(kLuminance), bytesOf(kPower)})),
                    {"didLuminanceResult(100)", "didPowerResult(true)"}},
        UnaskedCase{
            "GluedWithoutEndMarkers",
            rawBytes(joined({bytesOf(headerOnly(116, false)),
                             bytesOf(response(14, "Power=0", false)),
                             bytesOf(response(16, "Luminance=255", false))})),
            {"didSetWiFiNameSuccess()", "didPowerResult(false)", "didLuminanceResult(100)"}},
        UnaskedCase{"GluedAndCutIntoBytes",
                    rawBytes(joined({bytesOf(kPower), bytesOf(kLuminance)})).byteByByte(),
                    {"didPowerResult(true)", "didLuminanceResult(100)"}},
        UnaskedCase{
            "BetweenTwoAnswers",
            response(16, "Luminance=255").followedBy(response(14, "Power=1").delayedBy(20ms)),
            {"didLuminanceResult(100)", "didPowerResult(true)"}},
        UnaskedCase{"AnAnswerOfAnotherRequestType",
                    rawBytes(joined({bytesOf(response(18, "Angle=90")), bytesOf(kLuminance)})),
                    {"didAngleResult(90)", "didLuminanceResult(100)"}}),
    [](const auto& param) { return std::string(param.param.name); });

// Used to wedge the channel: every later request was held and never written.
TEST_F(Pairing, ARequestLeftUnansweredIsGivenUpAfterTheDeadlineAndTheNextGoesOut) {
  setResponseDeadline(200ms);
  device.answerNext(noAnswer());
  device.answerNext(response(2, "next"));
  command->sendCommandType(49, {});
  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"didReceivedInfo(next)"}));
  EXPECT_EQ(log.lines, (Lines{"no answer to request 49 within 200 ms"}));
  EXPECT_EQ(device.connectionsAccepted(), 1u);
}

// The late power answer comes while the information request is on the wire:
// it reaches its own callback and does not release that request.
TEST_F(Pairing, AnAnswerAfterTheDeadlineStillReachesItsCallbackAndReleasesNothing) {
  setResponseDeadline(200ms);
  device.answerNext(noAnswer());
  device.answerNext(noAnswer());
  command->devicePower({});
  ASSERT_TRUE(mainloop::runUntil([&] { return !log.lines.empty(); }, kDeadline));
  command->getDeviceMessage();
  ASSERT_TRUE(waitForFrames(2));
  device.sendNow(response(14, "Power=1"));
  ASSERT_TRUE(waitForEvents(1));
  device.sendNow(response(2, "next"));
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events, (Events{"didPowerResult(true)", "didReceivedInfo(next)"}));
  EXPECT_EQ(log.lines, (Lines{"no answer to request 13 within 200 ms"}));
}

// A frame half in when the deadline passes may be the answer: it is waited for.
TEST_F(Pairing, AnAnswerHalfInWhenTheDeadlinePassesStillAnswers) {
  setResponseDeadline(200ms);
  const Reply whole = response(16, "Luminance=255");
  Reply late = rawBytes({whole.bytes.begin(), whole.bytes.begin() + 8});
  late = std::move(late).followedBy(
      rawBytes({whole.bytes.begin() + 8, whole.bytes.end()}).delayedBy(500ms));
  device.answerNext(std::move(late));
  device.answerNext(response(2, "next"));
  command->luminanceController({});
  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events, (Events{"didLuminanceResult(100)", "didReceivedInfo(next)"}));
  EXPECT_TRUE(log.lines.empty()) << ::testing::PrintToString(log.lines);
}

TEST_F(Pairing, RequestsBeyondTheHoldAreRefusedWithALine) {
  device.answerEveryRequest([](const ReceivedFrame&) { return noAnswer(); });
  command->getDeviceMessage();  // stays on the wire
  for (int i = 0; i < 256; ++i) command->formatSDCard();
  EXPECT_TRUE(log.lines.empty());
  command->restartCommand();
  command->restartCommand();
  EXPECT_EQ(log.lines, (Lines{"request 119 refused: 256 requests already waiting",
                              "request 119 refused: 256 requests already waiting"}));
  ASSERT_TRUE(waitForFrames(1));
  // Dropped on the way out, silently, and nothing of them is sent later.
  command->deinit();
  device.answerEveryRequest([](const ReceivedFrame&) { return response(2, "fresh"); });
  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"didReceivedInfo(fresh)"}));
  EXPECT_EQ(device.frames().size(), 2u);
  EXPECT_EQ(log.lines.size(), 2u);
}

// An end marker is taken whenever it comes; the next answer is never waited for behind it.
TEST_F(Pairing, LateAndMissingEndMarkersKeepEveryAnswerWithItsRequest) {
  device.answerNext(
      response(16, "Luminance=255", false).followedBy(rawBytes({0x7F}).delayedBy(900ms)));
  device.answerNext(response(14, "Power=1", false));
  device.answerNext(response(2, "next").inPieces({3, 4}));
  command->luminanceController({});
  command->devicePower({});
  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(recorder.events,
            (Events{"didLuminanceResult(100)", "didPowerResult(true)", "didReceivedInfo(next)"}));
  EXPECT_TRUE(log.lines.empty()) << ::testing::PrintToString(log.lines);
}

struct NoFrameCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

void PrintTo(const NoFrameCase& testCase, std::ostream* out) { *out << testCase.name; }

class BytesThatStartNoFrame : public Pairing, public ::testing::WithParamInterface<NoFrameCase> {};

// Such bytes before the answer are skipped with one line; the connection stays.
TEST_P(BytesThatStartNoFrame, AreSkippedWithOneLineUpToTheNextFrame) {
  device.answerNext(rawBytes(joined({GetParam().bytes, bytesOf(response(2, "back"))})));
  device.answerNext(rawBytes(joined({bytesOf(kPower), GetParam().bytes, bytesOf(kLuminance)})));
  command->getDeviceMessage();
  command->luminanceController({});
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(recorder.events,
            (Events{"didReceivedInfo(back)", "didPowerResult(true)", "didLuminanceResult(100)"}));
  EXPECT_EQ(log.lines,
            (Lines{"skipped bytes that start no frame", "skipped bytes that start no frame"}));
  EXPECT_EQ(device.connectionsAccepted(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BytesThatStartNoFrame,
    ::testing::Values(NoFrameCase{"Text", {'H', 'E', 'L', 'L', 'O', ' ', 'W'}},
                      NoFrameCase{"HugeLength", announcingLength(2, 0x7FFFFFFF).bytes},
                      NoFrameCase{"JustAboveTheBound", announcingLength(2, 64 * 1024 + 1).bytes},
                      NoFrameCase{"NegativeLength", announcingLength(2, -5).bytes},
                      NoFrameCase{"StrayEndMarkers", {0x7F, 0x7F}},
                      NoFrameCase{"HeadsWithBrokenLengths",
                                  {0x7E, 0xFF, 0xFF, 0x7E, 0x00, 0x00, 0x80, 0x02}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tvq::test
