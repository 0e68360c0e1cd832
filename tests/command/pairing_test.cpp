// The device does unusual things: frames nobody asked for, requests it never
// answers, late end markers, bytes that are no frame. Every answer must still
// reach the callback of its own request.
#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "command/command_fixture.h"
#include "completion/completion_fixture.h"
#include "tvq/TVQError.h"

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

class PairingFixture : public CommandFixture {
 protected:
  explicit PairingFixture(LoopKind loop) : CommandFixture(loop) {}

  // Settings are read when the command object makes its socket, at the first command.
  void setResponseDeadline(std::chrono::milliseconds deadline) {
    DeviceSettings settings = deviceSettings();
    settings.responseDeadline = deadline;
    setDeviceSettings(settings);
    // An object on an app's loop takes its settings when it is made.
    if (testLoop.isAppLoop()) renewCommand();
  }
  ~PairingFixture() override {
    DeviceSettings settings = deviceSettings();
    settings.responseDeadline = 10s;
    setDeviceSettings(settings);
  }

  // A first exchange, so that the connection is up and idle.
  void connect() {
    device.answerNext(response(2, "hello"));
    command->getDeviceMessage();
    ASSERT_TRUE(waitForEvents(1));
    recorder.events.clear();
  }
};

// Each scenario, and each case of the tables below, on the library's own loop and on an app's.
class Pairing : public OnEachLoop<PairingFixture> {};
template <typename Case>
using PairingTable = TableOnEachLoop<Case, PairingFixture>;

INSTANTIATE_TEST_SUITE_P(, Pairing, kEachLoop, nameOfLoop);

// Sent unasked while the channel is idle, a frame used to be taken as the start
// of the next answer, which put every later callback one answer behind.
TEST_P(Pairing, AFrameSentUnaskedWhileIdleReachesItsCallbackAndTheNextAnswerItsOwn) {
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

class UnaskedFrames : public PairingTable<UnaskedCase> {};

// A request sent behind the query shows that the stream is still in step.
TEST_P(UnaskedFrames, ReachTheirCallbacksAndReleaseNoRequest) {
  device.answerNext(testCase().reply);
  device.answerNext(response(2, "next"));
  command->luminanceController({});
  command->getDeviceMessage();
  Events expected = testCase().expected;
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
    onEachLoop(::testing::Values(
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
                    {"didAngleResult(90)", "didLuminanceResult(100)"}})),
    nameOfCaseAndLoop<UnaskedCase>);

// A type the device never answers holds back no request of another type; the
// second request of the silent type waits for the first's late answer, then one
// more deadline, and is given up in turn.
TEST_P(Pairing, ASilentTypeHoldsBackNoRequestOfAnotherType) {
  setResponseDeadline(300ms);
  device.answerEveryRequest([](const ReceivedFrame& frame) {
    if (frame.type == 13) return noAnswer();
    return response(static_cast<std::uint8_t>(frame.type + 1), frame.payload);
  });
  Outcome<bool> power, secondPower;
  Outcome<std::optional<std::string>> angle, playing;
  command->devicePower({}, power.handler());
  command->devicePower("1", secondPower.handler());
  command->angleController("90", angle.handler());
  command->getCurrentPlayingFileName("a.mp4", playing.handler());
  ASSERT_TRUE(allCalled(angle, playing));
  EXPECT_EQ(power.calls + secondPower.calls, 0);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(angle.value, "90");
  EXPECT_EQ(playing.value, "a.mp4");
  ASSERT_TRUE(allCalled(power, secondPower));
  EXPECT_EQ(power.error, TVQErrc::noAnswer);
  EXPECT_EQ(secondPower.error, TVQErrc::noAnswer);
  EXPECT_EQ(log.lines, (Lines{"no answer to request 13 within 300 ms",
                              "no answer to request 13 within 300 ms"}));
  ASSERT_EQ(device.frames().size(), 4u);
  EXPECT_EQ(device.frames().back().payload, "Power=1");
}

struct LateCase {
  const char* name;
  // When the device answers brightness 10, counted in response deadlines from
  // reading the request; it answers the other requests at once.
  double lateness;
  Events handlers;
};

void PrintTo(const LateCase& testCase, std::ostream* out) { *out << testCase.name; }

class LateAnswers : public PairingTable<LateCase> {};

// Brightness 10, 20 and 30 are asked at once; the first answer comes late. No
// handler ever gets another request's value, and every value reaches the delegate.
TEST_P(LateAnswers, NeverReachTheHandlerOfALaterRequest) {
  // Long enough that a loaded, sanitized run keeps each case on its side of
  // the deadline: the nearest is 0.2 deadlines from it.
  constexpr auto kResponseDeadline = 600ms;
  setResponseDeadline(kResponseDeadline);
  const auto lateness = std::chrono::duration_cast<std::chrono::milliseconds>(kResponseDeadline *
                                                                              testCase().lateness);
  device.answerEveryRequest([&](const ReceivedFrame& frame) {
    // The device scale carries the percentage back: 26, 51, 77 are 10, 20, 30 %.
    Reply reply = response(16, frame.payload);
    return frame.payload == "Luminance=26" ? std::move(reply).withLatency(lateness) : reply;
  });
  std::array<Outcome<std::string>, 3> outcomes;
  command->luminanceController("10", outcomes[0].handler());
  command->luminanceController("20", outcomes[1].handler());
  command->luminanceController("30", outcomes[2].handler());
  ASSERT_TRUE(allCalled(outcomes[0], outcomes[1], outcomes[2]));
  ASSERT_TRUE(waitForEvents(3));
  settle();
  Events handlers;
  for (const auto& outcome : outcomes) {
    EXPECT_EQ(outcome.calls, 1);
    handlers.push_back(outcome.error ? outcome.error.message() : outcome.value);
  }
  EXPECT_EQ(handlers, testCase().handlers);
  Events delegate = recorder.events;
  std::sort(delegate.begin(), delegate.end());
  EXPECT_EQ(delegate,
            (Events{"didLuminanceResult(10)", "didLuminanceResult(20)", "didLuminanceResult(30)"}));
}

const std::string kNoAnswer = make_error_code(TVQErrc::noAnswer).message();

INSTANTIATE_TEST_SUITE_P(
    Table, LateAnswers,
    onEachLoop(::testing::Values(LateCase{"InTime", 0.5, {"10", "20", "30"}},
                                 LateCase{"JustAfterTheDeadline", 1.2, {kNoAnswer, "20", "30"}},
                                 LateCase{"WithinOneMoreDeadline", 1.7, {kNoAnswer, "20", "30"}},
                                 // Brightness 20 goes out after two deadlines and is answered
                                 // before the late 10 comes, which then is a frame unasked.
                                 LateCase{"BeyondOneMoreDeadline", 2.5, {kNoAnswer, "20", "30"}})),
    nameOfCaseAndLoop<LateCase>);

struct GluedCase {
  const char* name;
  // Made in didAngleResult(1) (written after the glued frame came) or right away
  // (waiting behind the first angle request).
  bool askedFromTheCallback;
};

void PrintTo(const GluedCase& testCase, std::ostream* out) { *out << testCase.name; }

class GluedUnaskedFrame : public PairingTable<GluedCase> {};

// The device glues an unasked Angle=7 right after the answer Angle=1. The second
// angle request is written after that frame came, so the frame cannot be its answer.
TEST_P(GluedUnaskedFrame, IsNeverTheAnswerOfARequestWrittenAfterIt) {
  device.answerNext(
      rawBytes(joined({bytesOf(response(18, "Angle=1")), bytesOf(response(18, "Angle=7"))})));
  device.answerNext(response(18, "Angle=33"));
  Outcome<std::optional<std::string>> first, second;
  if (testCase().askedFromTheCallback) {
    recorder.delegate->didAngleResult = [&](const std::optional<std::string>& angle) {
      recorder.events.push_back("didAngleResult(" + angle.value_or("absent") + ")");
      if (angle == "1") command->angleController("33", second.handler());
    };
    command->angleController("1", first.handler());
  } else {
    command->angleController("1", first.handler());
    command->angleController("33", second.handler());
  }
  ASSERT_TRUE(allCalled(first, second));
  EXPECT_EQ(first.value, "1");
  EXPECT_EQ(second.value, "33");
  EXPECT_EQ(recorder.events,
            (Events{"didAngleResult(1)", "didAngleResult(7)", "didAngleResult(33)"}));
}

INSTANTIATE_TEST_SUITE_P(Table, GluedUnaskedFrame,
                         onEachLoop(::testing::Values(GluedCase{"AskedFromTheCallback", true},
                                                      GluedCase{"QueuedBehind", false})),
                         nameOfCaseAndLoop<GluedCase>);

struct StrayCase {
  const char* name;
  std::vector<std::size_t> pieces;  // empty: each answer and its stray byte in one write
};

void PrintTo(const StrayCase& testCase, std::ostream* out) { *out << testCase.name; }

class StrayByteAfterEachAnswer : public PairingTable<StrayCase> {};

// Fifty requests of one type made at once, each answer followed by a byte that
// starts no frame: each request gets its own answer, however the bytes are cut.
TEST_P(StrayByteAfterEachAnswer, FailsNoRequest) {
  device.answerEveryRequest([](const ReceivedFrame& frame) {
    Reply reply = rawBytes(joined({bytesOf(response(28, frame.payload)), {0x00}}));
    return testCase().pieces.empty() ? reply : std::move(reply).inPieces(testCase().pieces);
  });
  std::vector<Outcome<std::optional<std::string>>> outcomes(50);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    command->getCurrentPlayingFileName(std::to_string(i) + ".mp4", outcomes[i].handler());
  }
  ASSERT_TRUE(mainloop::runUntil(
      [&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o.calls; });
      },
      10s));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_FALSE(outcomes[i].error) << i << ": " << outcomes[i].error.message();
    EXPECT_EQ(outcomes[i].value, std::to_string(i) + ".mp4");
  }
  EXPECT_EQ(device.connectionsAccepted(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, StrayByteAfterEachAnswer,
                         onEachLoop(::testing::Values(StrayCase{"InOneWrite", {}},
                                                      StrayCase{"ByteByByte", {1}})),
                         nameOfCaseAndLoop<StrayCase>);

// The late power answer comes while the information request is on the wire:
// it reaches its own callback and does not release that request.
TEST_P(Pairing, AnAnswerAfterTheDeadlineStillReachesItsCallbackAndReleasesNothing) {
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
TEST_P(Pairing, AnAnswerHalfInWhenTheDeadlinePassesStillAnswers) {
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

// Only requests that must wait count: 256 brightness requests wait behind the
// one written, the next is refused, a request of another type still goes out.
TEST_P(Pairing, RequestsBeyondTheHoldAreRefusedWithALine) {
  connect();
  device.answerEveryRequest([](const ReceivedFrame& frame) {
    return frame.type == 15 ? noAnswer() : response(2, "other type");
  });
  for (int i = 0; i < 257; ++i) command->luminanceController({});
  EXPECT_TRUE(log.lines.empty());
  command->luminanceController("1");
  command->luminanceController("2");
  EXPECT_EQ(log.lines, (Lines{"request 15 refused: 256 requests already waiting",
                              "request 15 refused: 256 requests already waiting"}));
  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"didReceivedInfo(other type)"}));
  // Dropped on the way out, silently, and nothing of them is sent later.
  command->deinit();
  device.answerEveryRequest([](const ReceivedFrame&) { return response(2, "fresh"); });
  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events.back(), "didReceivedInfo(fresh)");
  EXPECT_EQ(device.frames().size(), 4u);
  EXPECT_EQ(log.lines.size(), 2u);
}

// An end marker is taken whenever it comes; the next answer is never waited for behind it.
TEST_P(Pairing, LateAndMissingEndMarkersKeepEveryAnswerWithItsRequest) {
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

class BytesThatStartNoFrame : public PairingTable<NoFrameCase> {};

// Such bytes before the answer are skipped with one line; the connection stays.
TEST_P(BytesThatStartNoFrame, AreSkippedWithOneLineUpToTheNextFrame) {
  device.answerNext(rawBytes(joined({testCase().bytes, bytesOf(response(2, "back"))})));
  device.answerNext(rawBytes(joined({bytesOf(kPower), testCase().bytes, bytesOf(kLuminance)})));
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
    onEachLoop(::testing::Values(
        NoFrameCase{"Text", {'H', 'E', 'L', 'L', 'O', ' ', 'W'}},
        NoFrameCase{"HugeLength", announcingLength(2, 0x7FFFFFFF).bytes},
        NoFrameCase{"JustAboveTheBound", announcingLength(2, 64 * 1024 + 1).bytes},
        NoFrameCase{"NegativeLength", announcingLength(2, -5).bytes},
        NoFrameCase{"StrayEndMarkers", {0x7F, 0x7F}},
        NoFrameCase{"HeadsWithBrokenLengths", {0x7E, 0xFF, 0xFF, 0x7E, 0x00, 0x00, 0x80, 0x02}})),
    nameOfCaseAndLoop<NoFrameCase>);

}  // namespace
}  // namespace tvq::test
