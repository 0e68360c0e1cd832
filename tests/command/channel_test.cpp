/*
 * Tests the command channel against a scripted fake device, each scenario once on the library's
 * own loop and once on an app's. Each test queues replies with device.answerNext, or a per-request
 * function with answerEveryRequest, sends commands through command, then waits for delegate events
 * in recorder, handler Outcomes or log lines. Together they check that answers pair with requests
 * in order, that a request waits for the previous answer, how drops, time-outs, refused
 * connections and deinit end or renew the connection, that callback exceptions are caught and
 * logged, and that passwords never reach the log.
 */
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "command/command_fixture.h"
#include "completion/completion_fixture.h"
#include "tvq/TVQError.h"

namespace tvq::test {
namespace {

using Events = std::vector<std::string>;

// Each scenario on the library's own loop and on an app's.
class CommandChannel : public OnEachLoop<CommandFixture> {};

TEST_P(CommandChannel, CommandsSentTogetherArePairedWithTheirResponsesInOrder) {
  // The replies arrive split in different ways, byte by byte, in pieces or as a bare header, and
  // each must still be paired with its own request in sending order.
  device.answerNext(response(18, "Angle=90").byteByByte());
  device.answerNext(response(14, "Power=1").inPieces({4, 1}));
  device.answerNext(headerOnly(116));
  device.answerNext(response(16, "Luminance=127", false));
  device.answerNext(response(2, "done"));
  command->angleController({});
  command->devicePower({});
  command->setWiFiName("Hall");
  command->luminanceController({});
  command->getDeviceMessage();

  ASSERT_TRUE(waitForEvents(5));
  EXPECT_EQ(recorder.events,
            (Events{"didAngleResult(90)", "didPowerResult(true)", "didSetWiFiNameSuccess()",
                    "didLuminanceResult(50)", "didReceivedInfo(done)"}));
  ASSERT_EQ(device.frames().size(), 5u);
  // The third frame is the WiFi name request; its payload carries the name with a prefix the
  // library adds.
  EXPECT_EQ(device.frames()[2].payload, "wifiname=Q7_Hall");
}

// The device answers each request only once the previous answer is complete,
// so a request that overtook an answer would find no reply and the test would time out.
TEST_P(CommandChannel, ARequestGoesOutOnlyAfterThePreviousResponseWasRead) {
  std::vector<std::size_t> framesSeenWhenAnswering;
  device.answerEveryRequest([&](const ReceivedFrame& frame) {
    // Records how many frames the device had received when each reply was made; three requests
    // must give 1, 2, 3, so none was written early.
    framesSeenWhenAnswering.push_back(device.frames().size());
    // The scripted reply's type is the request's type plus one.
    return response(static_cast<std::uint8_t>(frame.type + 1), "Angle=1").byteByByte();
  });
  for (int i = 0; i < 3; ++i) command->angleController({});
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(framesSeenWhenAnswering, (std::vector<std::size_t>{1, 2, 3}));
}

TEST_P(CommandChannel, CommandsSentFromCallbacksWaitForTheResponseInHand) {
  recorder.delegate->didSetWiFiNameSuccess = [&] {
    recorder.events.push_back("didSetWiFiNameSuccess()");
    // Sent from inside a callback, this request must wait behind the answer being handled and come
    // out after it, as the expected order shows.
    command->getDeviceMessage();
  };
  recorder.delegate->didReceivedInfo = [&](const std::string& info) {
    recorder.events.push_back("didReceivedInfo(" + info + ")");
    if (info == "first") command->restartCommand();
  };
  device.answerNext(headerOnly(116));
  device.answerNext(response(2, "first"));
  device.answerNext(response(120, "\x01"));
  command->setWiFiName("Hall");

  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(recorder.events,
            (Events{"didSetWiFiNameSuccess()", "didReceivedInfo(first)", "didRestartResult(1)"}));
}

TEST_P(CommandChannel, ASixByteChunkAfterAResponseIsTakenAsTheNextHeader) {
  // The body, then a separate header-only answer the device sends on its own.
  Reply reply = response(10, "\x01", false);
  const Reply extra = headerOnly(116, false);
  reply.bytes.insert(reply.bytes.end(), extra.bytes.begin(), extra.bytes.end());
  // The combined bytes arrive as a 7-byte piece then a 6-byte piece; the trailing header-only
  // answer is expected to be read as a reply of its own and reported as a WiFi name success,
  // though no such request was sent.
  device.answerNext(std::move(reply).inPieces({7, 6}));
  command->bingUser("U7", {}, {});

  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events, (Events{"didBingUsersResult(1)", "didSetWiFiNameSuccess()"}));
}

TEST_P(CommandChannel, ADropInTheMiddleOfABodyIsReportedAndTheNextCommandReconnects) {
  // The device closes the connection after 8 bytes of the reply, in the middle of the body; the
  // request ends as a disconnect with the two socket log lines.
  device.answerNext(response(2, "hello").droppedAfter(8));
  device.answerNext(response(2, "again"));
  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"didDisconnected()"}));
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"socketDidCloseReadStream",
                                      "socketDidDisconnect, error:Socket closed by remote peer"}));

  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events.back(), "didReceivedInfo(again)");
  // The second request needed a new connection.
  EXPECT_EQ(device.connectionsAccepted(), 2u);
}

// The device closes in the middle of the first brightness answer; the other
// requests of that type were never written and go out on a new connection.
TEST_P(CommandChannel, AClosingDeviceCostsOnlyTheRequestsWritten) {
  device.answerEveryRequest([](const ReceivedFrame& frame) {
    // Requests of type 119 are left unanswered, and the brightness request whose payload is
    // Luminance=26, the one sent for 10, is cut after 9 bytes.
    if (frame.type == 119) return noAnswer();
    Reply reply = response(16, frame.payload);
    return frame.payload == "Luminance=26" ? std::move(reply).droppedAfter(9) : reply;
  });
  Outcome<std::string> cut, second, third;
  Outcome<int> restart;
  command->luminanceController("10", cut.handler());
  command->restartCommand(restart.handler());
  command->luminanceController("20", second.handler());
  command->luminanceController("30", third.handler());
  ASSERT_TRUE(allCalled(cut, restart, second, third));
  // The cut request gets answerCutOff and the written but unanswered restart gets disconnected;
  // the two later brightness requests had not been written and succeed on the second connection.
  EXPECT_EQ(cut.error, TVQErrc::answerCutOff) << cut.error.message();
  EXPECT_EQ(restart.error, TVQErrc::disconnected) << restart.error.message();
  EXPECT_EQ(second.value, "20");
  EXPECT_EQ(third.value, "30");
  EXPECT_EQ(recorder.events,
            (Events{"didDisconnected()", "didLuminanceResult(20)", "didLuminanceResult(30)"}));
  EXPECT_EQ(device.connectionsAccepted(), 2u);
  ASSERT_EQ(device.frames().size(), 4u);
  // frames[2] is the first request sent on the new connection, the one for 20.
  EXPECT_EQ(device.frames()[2].payload, "Luminance=51");
}

// A connection that never came up could carry nothing: every request ends.
TEST_P(CommandChannel, RequestsWaitingForAConnectionThatFailsEndWithIt) {
  std::uint16_t closedPort = 0;
  {
    // Binding to port 0 gets a free port from the system; the acceptor closes at the end of the
    // block, so connecting there is refused.
    asio::ip::tcp::acceptor probe(tvq::test::mainLoopIo(),
                                  {asio::ip::make_address("127.0.0.1"), 0});
    closedPort = probe.local_endpoint().port();
  }
  DeviceSettings settings = deviceSettings();
  settings.commandPort = closedPort;
  TVQSocketCommand unreachable(settings);
  Outcome<std::string> first, second;
  unreachable.luminanceController("10", first.handler());
  unreachable.luminanceController("20", second.handler());
  // Both requests wait on the same connect and both end with its error.
  ASSERT_TRUE(allCalled(first, second));
  EXPECT_EQ(first.error, TVQErrc::connectionRefused);
  EXPECT_EQ(second.error, TVQErrc::connectionRefused);
}

TEST_P(CommandChannel, DeinitDropsTheSocketQuietlyAndTheNextCommandConnectsAfresh) {
  device.answerNext(noAnswer());
  command->getDeviceMessage();
  ASSERT_TRUE(waitForFrames(1));
  command->deinit();
  // Waits until the device sees the socket closed before sending again.
  ASSERT_TRUE(mainloop::runUntil([&] { return !device.hasConnection(); }, kDeadline));

  device.answerNext(response(120, "\x02"));
  command->restartCommand();
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"didRestartResult(2)"}));
  EXPECT_EQ(device.connectionsAccepted(), 2u);
  // deinit writes no log lines, unlike a drop.
  EXPECT_TRUE(log.lines.empty());
}

TEST_P(CommandChannel, ConnectingTwiceKeepsTheFirstAttempt) {
  device.answerNext(response(2, "info"));
  // initWithSocket returns the command, so calls chain; the repeated calls, including the one
  // after a reply, keep the first connection, as the single accepted connection shows.
  command->initWithSocket().initWithSocket();
  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(1));
  command->initWithSocket();
  device.answerNext(response(2, "more"));
  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events, (Events{"didReceivedInfo(info)", "didReceivedInfo(more)"}));
  EXPECT_EQ(device.connectionsAccepted(), 1u);
}

TEST_P(CommandChannel, ABodyThatStopsComingEndsTheConnectionAfterItsTimeOut) {
  // The reply stops after announcing a body, so the read time-out ends the connection and is
  // logged as such.
  device.answerNext(announcingLength(2, 10));
  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"didDisconnected()"}));
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"socketDidDisconnect, error:Read operation timed out"}));

  device.answerNext(response(2, "back"));
  command->getDeviceMessage();
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events.back(), "didReceivedInfo(back)");
}

TEST_P(CommandChannel, AFailedConnectIsReportedAsADisconnect) {
  std::uint16_t closedPort = 0;
  {
    asio::ip::tcp::acceptor probe(tvq::test::mainLoopIo(),
                                  {asio::ip::make_address("127.0.0.1"), 0});
    closedPort = probe.local_endpoint().port();
  }
  DeviceSettings settings = deviceSettings();
  settings.commandPort = closedPort;
  setDeviceSettings(settings);
  // Built without settings, this command uses those just given to setDeviceSettings, hence the
  // closed port.
  TVQSocketCommand unreachable;
  unreachable.setDelegate(recorder.delegate);
  unreachable.getDeviceMessage();
  ASSERT_TRUE(waitForEvents(1));
  // Without a per-request handler, the refused connect reaches the delegate as didDisconnected.
  EXPECT_EQ(recorder.events, (Events{"didDisconnected()"}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"socketDidDisconnect, error:Connection refused"}));
}

TEST_P(CommandChannel, WithoutADelegateCommandsStillGoOutAndNothingIsCalled) {
  command->setDelegate(nullptr);
  device.answerNext(response(4, "\x01"));
  device.answerNext(response(2, "info"));
  device.answerNext(response(120, "\x01"));
  Outcome<int> restart;
  command->requestUploadDevice();
  command->getDeviceMessage();
  command->restartCommand(restart.handler());
  // Handlers passed per request are still called when no delegate is set.
  ASSERT_TRUE(allCalled(restart));
  command->setDelegate(recorder.delegate);
  device.answerNext(response(120, "\x02"));
  command->restartCommand();
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"didRestartResult(2)"}));
  // The display-effect request logs its line even with no delegate set, and recorded events begin
  // only after the delegate comes back.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"请求更新显示效果文件"}));
}

TEST_P(CommandChannel, TheDisplayEffectAnswerIsLoggedBeforeItsCallback) {
  recorder.delegate->didUploadResult = [&](int result) {
    // Records how many log lines existed when the callback ran, so the expected 1 proves the log
    // line came first.
    recorder.events.push_back("didUploadResult(" + std::to_string(result) + ") after " +
                              std::to_string(log.lines.size()) + " line");
  };
  device.answerNext(response(4, "\x01"));
  command->requestUploadDevice();
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"didUploadResult(1) after 1 line"}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"请求更新显示效果文件"}));
}

TEST_P(CommandChannel, PasswordsNeverReachTheLog) {
  device.answerNext(headerOnly(101));
  device.answerNext(headerOnly(118).droppedAfter(3));
  command->connectRouterSsid("net", "r0uterPass");
  command->setWiFiPassword("wifiPass1");
  // A password of 1100 bytes is over the payload limit, so that request is not sent and only its
  // type and the limit are logged.
  command->setWiFiPassword(std::string(1100, 'p'));
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events, (Events{"didConnectRouter()", "didDisconnected()"}));
  ASSERT_FALSE(log.lines.empty());
  EXPECT_FALSE(log.anyLineContains("r0uterPass"));
  EXPECT_FALSE(log.anyLineContains("wifiPass1"));
  // Checking for a short run of p's catches any fragment of the long password.
  EXPECT_FALSE(log.anyLineContains("ppp"));
  EXPECT_TRUE(log.anyLineContains("request 117 not sent: payload over 1017 bytes"));
}

TEST_P(CommandChannel, AnExceptionFromACallbackStopsAtTheLibraryAndReadingGoesOn) {
  recorder.delegate->didAngleResult = [](const std::optional<std::string>&) {
    throw std::runtime_error("app bug");
  };
  device.answerNext(response(18, "Angle=1"));
  device.answerNext(response(2, "still here"));
  command->angleController({});
  command->getDeviceMessage();
  // One event is expected: the throwing callback records nothing, but the next answer is still
  // read and delivered.
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"didReceivedInfo(still here)"}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"didAngleResult threw: app bug"}));
}

// The log names each callback by its own name: the table that names them cannot
// be checked while compiling.
TEST_P(CommandChannel, ACallbackThatThrowsIsNamedInTheLog) {
  auto delegate = std::make_shared<TVQCommandDelegate>();
  const auto throwing = [](const auto&...) { throw std::runtime_error("boom"); };
  delegate->didReceivedInfo = throwing;
  delegate->didUploadResult = throwing;
  delegate->didSendEndResult = throwing;
  delegate->didBingUsersResult = throwing;
  delegate->didPowerResult = throwing;
  delegate->didLuminanceResult = throwing;
  delegate->didAngleResult = throwing;
  delegate->didCurrentPlayFileName = throwing;
  delegate->didConnectRouter = throwing;
  delegate->didFormatResult = throwing;
  delegate->didUploadToDeviceResult = throwing;
  delegate->didSetWiFiNameSuccess = throwing;
  delegate->didSetWiFiPasswordSuccess = throwing;
  delegate->didRestartResult = throwing;
  command->setDelegate(delegate);
  device.answerEveryRequest([](const ReceivedFrame& frame) {
    const auto type = static_cast<std::uint8_t>(frame.type + 1);
    // These three reply types are answered with a bare header, the others with a one-byte body.
    if (type == 101 || type == 116 || type == 118) return headerOnly(type);
    return response(type, "\x01");
  });
  // One request for each callback; the replies' types are these plus one.
  for (const std::uint32_t type :
       {1u, 3u, 5u, 9u, 13u, 15u, 17u, 27u, 100u, 109u, 113u, 115u, 117u, 119u}) {
    command->sendCommandType(type, std::nullopt);
  }
  // Fourteen throwing callbacks plus the display-effect log line make 15 lines, in the order the
  // requests were sent.
  ASSERT_TRUE(mainloop::runUntil([&] { return log.lines.size() >= 15; }, kDeadline));
  const auto threw = [](const std::string& name) { return name + " threw: boom"; };
  EXPECT_EQ(
      log.lines,
      (std::vector<std::string>{
          threw("didReceivedInfo"), "请求更新显示效果文件", threw("didUploadResult"),
          threw("didSendEndResult"), threw("didBingUsersResult"), threw("didPowerResult"),
          threw("didLuminanceResult"), threw("didAngleResult"), threw("didCurrentPlayFileName"),
          threw("didConnectRouter"), threw("didFormatResult"), threw("didUploadToDeviceResult"),
          threw("didSetWiFiNameSuccess"), threw("didSetWiFiPasswordSuccess"),
          threw("didRestartResult")}));
}

TEST_P(CommandChannel, EveryBrightnessPercentageComesBackUnchangedFromTheDevice) {
  // The device reports the value it was given.
  device.answerEveryRequest([](const ReceivedFrame& frame) { return response(16, frame.payload); });
  // All 101 percentages go out at once, and each echoed payload must come back as the same
  // percentage, in order.
  for (int percent = 0; percent <= 100; ++percent) {
    command->luminanceController(std::to_string(percent));
  }
  ASSERT_TRUE(waitForEvents(101));
  for (int percent = 0; percent <= 100; ++percent) {
    EXPECT_EQ(recorder.events[static_cast<std::size_t>(percent)],
              "didLuminanceResult(" + std::to_string(percent) + ")");
  }
}

TEST_P(CommandChannel, ACommandSentFromDidDisconnectedConnectsAgain) {
  recorder.delegate->didDisconnected = [&] {
    recorder.events.push_back("didDisconnected()");
    command->getDeviceMessage();
  };
  // droppedAfter(0) closes the connection before any byte of a reply.
  device.answerNext(noAnswer().droppedAfter(0));
  device.answerNext(response(2, "back"));
  command->restartCommand();
  ASSERT_TRUE(waitForEvents(2));
  // The command sent from didDisconnected opened a second connection and got its answer.
  EXPECT_EQ(recorder.events, (Events{"didDisconnected()", "didReceivedInfo(back)"}));
  EXPECT_EQ(device.connectionsAccepted(), 2u);
}

TEST_P(CommandChannel, DeinitFromInsideACallbackLeavesTheNextCommandInStep) {
  recorder.delegate->didSetWiFiNameSuccess = [&] {
    recorder.events.push_back("didSetWiFiNameSuccess()");
    // deinit inside the callback followed by a new request must not mix the fresh connection's
    // reply up with the old exchange.
    command->deinit();
    command->getDeviceMessage();
  };
  device.answerNext(headerOnly(116));
  device.answerNext(response(2, "fresh"));
  command->setWiFiName("Hall");
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events, (Events{"didSetWiFiNameSuccess()", "didReceivedInfo(fresh)"}));
  EXPECT_EQ(device.connectionsAccepted(), 2u);
}

// The handler forgets the exchange while another answer of the same read
// waits behind its own: that answer belongs to the old connection and reaches
// no one, least of all the request asked anew.
TEST_P(CommandChannel, DeinitInAHandlerDropsWhatFollowedInTheSameRead) {
  Reply glued = response(2, "one");
  const Reply stale = response(2, "stale");
  // Two complete replies are sent as one, so they can arrive in the same read.
  glued.bytes.insert(glued.bytes.end(), stale.bytes.begin(), stale.bytes.end());
  device.answerNext(std::move(glued));
  device.answerNext(response(2, "fresh"));
  Outcome<std::string> again;
  command->getDeviceMessage([&](std::error_code, const std::string&) {
    command->deinit();
    command->getDeviceMessage(again.handler());
  });
  ASSERT_TRUE(allCalled(again));
  // settle() lets any leftover work run, so a stale delivery would show up in the checks below.
  settle();
  EXPECT_EQ(again.value, "fresh");
  // The delegate sees the first answer as well as the per-request handler; the stale one reaches
  // neither.
  EXPECT_EQ(recorder.events, (Events{"didReceivedInfo(one)", "didReceivedInfo(fresh)"}));
  EXPECT_EQ(device.connectionsAccepted(), 2u);
}

// Runs every test once per loop in kEachLoop, with each run named by nameOfLoop.
INSTANTIATE_TEST_SUITE_P(, CommandChannel, kEachLoop, nameOfLoop);

}  // namespace
}  // namespace tvq::test
