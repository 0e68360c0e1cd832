/*
 * Tests how TVQSocketCommand ends each request, checking that every handler runs once, from the
 * main loop and not inside the call that asked, with its own device's answer or a distinct TVQErrc
 * error. FakeDevice instances on loopback hold scripted replies, queued with answerNext or given
 * by answerEveryRequest. Each test drives the main loop with allCalled until its handlers have
 * run, then with settle a little longer so a second call would be counted. Answers are matched to
 * waiting requests by answer type, and a RecordingDelegate hears the same results as the handlers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "command/recording_delegate.h"
#include "completion/completion_fixture.h"
#include "support/captured_log.h"
#include "support/fake_device.h"
#include "support/main_loop_io.h"
#include "tvq/TVQError.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::test {
namespace {

// Answer type of a luminance reply; the tests rely on answers being matched to requests by this
// type.
constexpr std::uint8_t kLuminanceAnswer = 16;

// Builds a luminance reply carrying a raw device value on a 0 to 255 scale, which the command
// turns into a percent: 127 arrives as "50", 26 as "10" (26 * 100 / 255 is about 10.2) and 255 as
// "100".
Reply luminance(int deviceValue) {
  return response(kLuminanceAnswer, "Luminance=" + std::to_string(deviceValue));
}

// Three devices, each with a command object of its own; the process's
// settings point nowhere.
class SeveralDevices : public ::testing::Test {
 protected:
  // Each command gets its own device's port and its own recorder as delegate, so an answer
  // reaching the wrong command would show up in another recorder's events.
  SeveralDevices() {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      devices[i] = std::make_unique<FakeDevice>(tvq::test::mainLoopIo());
      commands[i] = std::make_unique<TVQSocketCommand>(loopbackDevice(devices[i]->port()));
      commands[i]->setDelegate(recorders[i].delegate);
    }
  }

  // Declared first, so it is built before and destroyed after the devices and commands, and sees
  // their log lines.
  CapturedLog log;
  std::array<std::unique_ptr<FakeDevice>, 3> devices;
  std::array<RecordingDelegate, 3> recorders;
  // Declared last, so the commands are destroyed before the recorders and devices they use.
  std::array<std::unique_ptr<TVQSocketCommand>, 3> commands;
};

// All three requests are made before the loop runs, so they are in flight together, and each must
// end with its own device's percent in both handler and delegate.
TEST_F(SeveralDevices, EachRequestGetsItsOwnDevicesAnswerThroughHandlerAndDelegate) {
  // Device i reports the brightness 0, 127, 255: 0 %, 50 %, 100 %.
  const std::array<int, 3> deviceValues = {0, 127, 255};
  const std::array<std::string, 3> percents = {"0", "50", "100"};
  std::array<Outcome<std::string>, 3> outcomes;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    devices[i]->answerNext(luminance(deviceValues[i]));
    commands[i]->luminanceController("50", outcomes[i].handler());
  }
  ASSERT_TRUE(allCalled(outcomes[0], outcomes[1], outcomes[2]));
  // Runs the loop a little longer, so a second call to any handler would be counted before calls
  // is checked against 1.
  settle();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].calls, 1);
    EXPECT_FALSE(outcomes[i].error);
    EXPECT_EQ(outcomes[i].value, percents[i]);
    EXPECT_EQ(recorders[i].events,
              std::vector<std::string>{"didLuminanceResult(" + percents[i] + ")"});
    ASSERT_EQ(devices[i]->frames().size(), 1u);
    // The request "50" goes out as the device value 127, the same on every device.
    EXPECT_EQ(devices[i]->frames()[0].payload, "Luminance=127");
  }
}

// Queues on one device a luminance answer of 26 (10 %), an angle answer and a luminance answer of
// 255 (100 %); requests go out in call order and each answer ends the waiting request of its own
// type.
TEST_F(SeveralDevices, AnswersPairWithRequestsByTypeWhoeverAsked) {
  // The delegate's request goes first, so the first answer is the delegate's.
  auto& device = *devices[0];
  device.answerNext(luminance(26));
  device.answerNext(response(18, "Angle=90"));
  device.answerNext(luminance(255));
  Outcome<std::optional<std::string>> angle;
  Outcome<std::string> brightness;
  // With no handler, only the delegate hears this result: the 10 % of the first luminance answer.
  commands[0]->luminanceController("10");
  commands[0]->angleController("90", angle.handler());
  commands[0]->luminanceController("100", brightness.handler());
  ASSERT_TRUE(allCalled(angle, brightness));
  EXPECT_EQ(angle.value, "90");
  EXPECT_EQ(brightness.value, "100");
  // The delegate also hears results whose requests had handlers, in the order the answers came.
  EXPECT_EQ(recorders[0].events,
            (std::vector<std::string>{"didLuminanceResult(10)", "didAngleResult(90)",
                                      "didLuminanceResult(100)"}));
}

// Each way a request can end without its answer, on a device of its own.
TEST(CommandCompletion, EachRequestEndsOnceWithItsOwnError) {
  CapturedLog log;
  // A fake device serves one connection at a time: one each.
  FakeDevice silent(tvq::test::mainLoopIo());
  FakeDevice silentToo(tvq::test::mainLoopIo());
  FakeDevice silentThree(tvq::test::mainLoopIo());
  FakeDevice dropping(tvq::test::mainLoopIo());
  FakeDevice answering(tvq::test::mainLoopIo());
  // The three silent devices serve, in turn, the request that times out, the one whose command is
  // destroyed and the one whose command is deinitialised.
  for (FakeDevice* device : {&silent, &silentToo, &silentThree}) {
    device->answerEveryRequest([](const ReceivedFrame&) { return noAnswer(); });
  }
  // This raw reply goes out and the connection is then dropped, so the request is expected to end
  // as disconnected.
  dropping.answerNext(rawBytes({0x7E}).droppedAfter(1));
  answering.answerEveryRequest([](const ReceivedFrame&) { return luminance(127); });

  auto silentSettings = loopbackDevice(silent.port());
  // A 200 ms deadline keeps the time-out case short; the requests to the other silent devices are
  // cancelled before any deadline matters.
  silentSettings.responseDeadline = std::chrono::milliseconds(200);
  TVQSocketCommand toSilent(silentSettings);
  TVQSocketCommand toDropping(loopbackDevice(dropping.port()));
  // Port 1 on loopback, where the test expects no listener, so the connection is refused.
  TVQSocketCommand toNobody(loopbackDevice(1));
  TVQSocketCommand toAnswering(loopbackDevice(answering.port()));
  auto destroyed = std::make_unique<TVQSocketCommand>(loopbackDevice(silentToo.port()));
  TVQSocketCommand deinitialised(loopbackDevice(silentThree.port()));

  Outcome<std::string> timedOut, dropped, refused, outOfRange, tooLong, cancelledByDestruction,
      cancelledByDeinit, answered;
  Outcome<int> nothingToBind;
  Outcome<std::vector<std::uint8_t>> tooLongRaw;
  toSilent.luminanceController("50", timedOut.handler());
  toDropping.luminanceController("50", dropped.handler());
  toNobody.luminanceController("50", refused.handler());
  // "101" lies above 100 %, so the request is refused without being sent.
  toAnswering.luminanceController("101", outOfRange.handler());
  toAnswering.bingUser("", std::nullopt, "", nothingToBind.handler());
  // A payload of 1018 bytes is expected to be refused as payloadTooLong, and it is never sent.
  toAnswering.sendCommandType(15, std::string(1018, 'x'), tooLongRaw.handler());
  destroyed->luminanceController("50", cancelledByDestruction.handler());
  deinitialised.luminanceController("50", cancelledByDeinit.handler());
  // The only request that reaches the answering device; it is the single frame counted at the end.
  toAnswering.luminanceController("50", answered.handler());
  // Refusals never run inside the call that made the request.
  EXPECT_EQ(outOfRange.calls + nothingToBind.calls + tooLongRaw.calls, 0);
  // Destroying the command and calling deinit cancel the pending requests, yet the cancelled
  // handlers run only later, from the loop, as the next check shows.
  destroyed.reset();
  deinitialised.deinit();
  EXPECT_EQ(cancelledByDestruction.calls + cancelledByDeinit.calls, 0);

  ASSERT_TRUE(allCalled(timedOut, dropped, refused, outOfRange, nothingToBind, tooLongRaw,
                        cancelledByDestruction, cancelledByDeinit, answered));
  settle();
  // Pairs each outcome's call count with its expected error; got lists the actual errors in the
  // same order, so index i checks one case.
  const std::vector<std::pair<int*, std::error_code>> expected = {
      {&timedOut.calls, make_error_code(TVQErrc::noAnswer)},
      {&dropped.calls, make_error_code(TVQErrc::disconnected)},
      {&refused.calls, make_error_code(TVQErrc::connectionRefused)},
      {&outOfRange.calls, make_error_code(TVQErrc::argumentOutOfRange)},
      {&nothingToBind.calls, make_error_code(TVQErrc::missingArgument)},
      {&tooLongRaw.calls, make_error_code(TVQErrc::payloadTooLong)},
      {&cancelledByDestruction.calls, make_error_code(TVQErrc::cancelled)},
      {&cancelledByDeinit.calls, make_error_code(TVQErrc::cancelled)},
  };
  const std::vector<std::error_code> got = {timedOut.error,
                                            dropped.error,
                                            refused.error,
                                            outOfRange.error,
                                            nothingToBind.error,
                                            tooLongRaw.error,
                                            cancelledByDestruction.error,
                                            cancelledByDeinit.error};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].second.message());
    EXPECT_EQ(*expected[i].first, 1);
    EXPECT_EQ(got[i], expected[i].second) << got[i].message();
  }
  EXPECT_FALSE(answered.error);
  EXPECT_EQ(answered.value, "50");
  // Nothing was sent for the refused requests.
  EXPECT_EQ(answering.frames().size(), 1u);
}

// Traced with a 100 ms deadline and a 150 ms answer: the first request fails with noAnswer at 100
// ms, and the late answer arrives at 150 ms, inside the following window. The second request goes
// out only after that window, so the late 26 must not end it, and it receives 255, "100".
TEST(CommandCompletion, AnAnswerAfterTheDeadlineDoesNotEndTheNextRequest) {
  CapturedLog log;
  FakeDevice device(tvq::test::mainLoopIo());
  auto settings = loopbackDevice(device.port());
  settings.responseDeadline = std::chrono::milliseconds(100);
  TVQSocketCommand command(settings);
  // The answer to the first request comes after its deadline, within one
  // more; the second request, of the same type, goes out only after it.
  device.answerNext(luminance(26).withLatency(std::chrono::milliseconds(150)));
  device.answerNext(luminance(255));
  Outcome<std::string> first, next;
  command.luminanceController("10", first.handler());
  ASSERT_TRUE(allCalled(first));
  EXPECT_EQ(first.error, TVQErrc::noAnswer);
  command.luminanceController("100", next.handler());
  ASSERT_TRUE(allCalled(next));
  EXPECT_EQ(first.calls, 1);
  EXPECT_FALSE(next.error) << next.error.message();
  EXPECT_EQ(next.value, "100");
}

// An answer lost for good delays the next request of its type by one more
// deadline, during which it would have been taken as late; it costs no request.
TEST(CommandCompletion, ALostAnswerDelaysTheNextOfItsTypeAndFailsNoOther) {
  CapturedLog log;
  FakeDevice device(tvq::test::mainLoopIo());
  auto settings = loopbackDevice(device.port());
  settings.responseDeadline = std::chrono::milliseconds(100);
  TVQSocketCommand command(settings);
  // The first request gets noAnswer after 100 ms, and the second of the same type waits one more
  // 100 ms window before it goes out. It then receives 26 ("10"), and the third receives 255
  // ("100"), so no request fails because of the lost answer.
  device.answerNext(noAnswer());
  device.answerNext(luminance(26));
  device.answerNext(luminance(255));
  Outcome<std::string> lost, delayed, next;
  command.luminanceController("10", lost.handler());
  command.luminanceController("10", delayed.handler());
  command.luminanceController("100", next.handler());
  ASSERT_TRUE(allCalled(lost, delayed, next));
  EXPECT_EQ(lost.error, TVQErrc::noAnswer);
  EXPECT_FALSE(delayed.error) << delayed.error.message();
  EXPECT_EQ(delayed.value, "10");
  EXPECT_FALSE(next.error) << next.error.message();
  EXPECT_EQ(next.value, "100");
}

TEST(CommandCompletion, RequestsPastTheHoldAreRefusedAndACutAnswerEndsItsRequest) {
  CapturedLog log;
  FakeDevice silent(tvq::test::mainLoopIo());
  FakeDevice cutting(tvq::test::mainLoopIo());
  silent.answerEveryRequest([](const ReceivedFrame&) { return noAnswer(); });
  // A luminance reply that announces a length of 5; the test expects it to end its request with
  // answerCutOff.
  cutting.answerNext(announcingLength(kLuminanceAnswer, 5));
  TVQSocketCommand toSilent(loopbackDevice(silent.port()));
  TVQSocketCommand toCutting(loopbackDevice(cutting.port()));

  // One request on the wire and a full hold behind it: the next is refused.
  std::vector<Outcome<std::string>> held(257);
  // Of the 257 requests, one goes on the wire and 256 wait, filling the hold, so the 258th call is
  // refused.
  for (auto& outcome : held) toSilent.luminanceController("50", outcome.handler());
  Outcome<std::string> refused, cut;
  toSilent.luminanceController("50", refused.handler());
  toCutting.luminanceController("50", cut.handler());
  // Even the refusal of a full hold arrives later, from the loop, and not inside the call.
  EXPECT_EQ(refused.calls, 0);
  ASSERT_TRUE(allCalled(refused, cut));
  EXPECT_EQ(refused.error, TVQErrc::tooManyRequests);
  EXPECT_EQ(cut.error, TVQErrc::answerCutOff) << cut.error.message();
  EXPECT_TRUE(std::none_of(held.begin(), held.end(), [](const auto& o) { return o.calls > 0; }));
  // The silent device never answers, so only deinit ends the held requests, each of them as
  // cancelled.
  toSilent.deinit();
  ASSERT_TRUE(mainloop::runUntil(
      [&] { return std::all_of(held.begin(), held.end(), [](const auto& o) { return o.calls; }); },
      kDeadline));
  for (const auto& outcome : held) EXPECT_EQ(outcome.error, TVQErrc::cancelled);
}

TEST(CommandCompletion, AnExceptionFromAHandlerIsLoggedAndTheChannelGoesOn) {
  CapturedLog log;
  FakeDevice device(tvq::test::mainLoopIo());
  device.answerEveryRequest([](const ReceivedFrame&) { return luminance(127); });
  TVQSocketCommand command(loopbackDevice(device.port()));
  Outcome<std::string> after;
  bool threw = false;
  // This handler throws; the exception is caught and logged, and the following request on the same
  // command still gets its answer.
  command.luminanceController("50", [&](std::error_code, std::string) {
    threw = true;
    throw std::runtime_error("app bug");
  });
  command.luminanceController("50", after.handler());
  ASSERT_TRUE(allCalled(after));
  EXPECT_TRUE(threw);
  EXPECT_EQ(after.value, "50");
  EXPECT_TRUE(log.anyLineContains("completion handler threw: app bug"));
}

}  // namespace
}  // namespace tvq::test
