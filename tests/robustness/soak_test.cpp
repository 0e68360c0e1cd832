// Thousands of commands against a device that answers 5 % of them late (after
// the deadline, within one more), drops the connection at random points of its
// answers, sends frames of its own (alone, glued to an answer or between
// answers) and never answers one kind of request. Up to eight requests of four
// types are out at a time. Every handler must be called exactly once, with its
// own request's answer or an error, and the heap must not grow with the number
// of commands.
//
// The count comes from TVQ_SOAK_COMMANDS (default: a few seconds' worth, as in
// CI); for a long run by hand, e.g. TVQ_SOAK_COMMANDS=1000000.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "robustness/echo_device.h"
#include "robustness/open_descriptors.h"
#include "support/main_loop_io.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQError.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::test {
namespace {

using namespace std::chrono_literals;

std::uint64_t commandCount() {
  const char* value = std::getenv("TVQ_SOAK_COMMANDS");
  return value != nullptr ? std::stoull(value) : 6000;
}

// A request type the device never answers.
constexpr std::uint8_t kIgnoredRequest = 49;
// Request types whose answers the device echoes; 13 is left out, since its
// answer type is that of the device's own power reports.
constexpr std::array<std::uint8_t, 4> kEchoedRequests = {27, 17, 21, 23};
constexpr auto kResponseDeadline = 200ms;
// Late, but well within one more deadline, so that a busy machine, which
// delays the device's timer on this loop, cannot make it later than twice the deadline.
constexpr auto kLateBy = kResponseDeadline * 11 / 10;

// The device's answer to one request: mostly whole, sometimes in pieces, 5 %
// late, sometimes cut off by a reset anywhere in the answer or right after it,
// sometimes with a power report of its own before, after or behind it.
class UnreliableDevice {
 public:
  explicit UnreliableDevice(std::uint32_t seed) : random_(seed) {}

  Reply answer(const ReceivedFrame& frame) {
    if (frame.type == kIgnoredRequest) return noAnswer();
    Reply reply = echoOf(frame);
    const auto size = reply.bytes.size();
    const std::vector<std::uint8_t> report = response(14, "Power=1", pick(0, 1) == 1).bytes;
    if (pick(0, 99) < 5) return std::move(reply).withLatency(kLateBy);
    switch (std::uniform_int_distribution<int>(0, 24)(random_)) {
      case 20:
        return rawBytes(concatenated(report, reply.bytes));
      case 21:
        return rawBytes(concatenated(reply.bytes, report));
      case 22:
        return std::move(reply).followedBy(rawBytes(report).delayedBy(1ms));
      case 23:
        return rawBytes(concatenated(reply.bytes, report)).inPieces({pick(1, 9)});
      case 0:
        return std::move(reply).droppedAfter(pick(0, size - 1));
      case 1:
        return std::move(reply).droppedAfter(size);
      case 2:
        return std::move(reply).inPieces({pick(1, 7), pick(1, 7)});
      default:
        return reply;
    }
  }

 private:
  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }
  std::mt19937 random_;
};

// Bytes in use on the heap; under AddressSanitizer its own allocator keeps the
// books and its leak check takes this test's place.
std::size_t heapInUse() { return mallinfo2().uordblks; }

TEST(Soak, EveryHandlerGetsItsOwnAnswerOnceAndMemoryStaysFlat) {
  const std::uint64_t total = commandCount();
  // Thousands of disconnect lines would fill the heap that is being watched.
  setLogSink([](std::string_view) {});
  FakeDevice device{tvq::test::mainLoopIo()};
  UnreliableDevice unreliable(20261213);
  device.answerEveryRequest([&](const ReceivedFrame& frame) { return unreliable.answer(frame); });
  DeviceSettings settings = deviceSettings();
  settings.commandPort = device.port();
  settings.responseDeadline = kResponseDeadline;
  setDeviceSettings(settings);

  std::uint64_t sent = 0;
  std::uint64_t ended = 0;
  std::uint64_t answered = 0;
  std::uint64_t unanswered = 0;
  std::uint64_t dropped = 0;
  std::uint64_t mismatches = 0;
  std::uint64_t calledTwice = 0;
  std::uint64_t reports = 0;
  std::uint64_t disconnects = 0;
  std::uint64_t ignored = 0;
  // Indexed by request number, from 1.
  std::vector<bool> called(static_cast<std::size_t>(total) + 1, false);
  auto delegate = std::make_shared<TVQCommandDelegate>();
  delegate->didPowerResult = [&](bool on) {
    if (!on) ++mismatches;
    ++reports;
  };
  delegate->didDisconnected = [&] { ++disconnects; };
  TVQSocketCommand command;
  command.setDelegate(delegate);

  std::mt19937 choices(7);
  auto sendOne = [&] {
    const std::uint64_t id = ++sent;
    const auto type = kEchoedRequests[std::uniform_int_distribution<std::size_t>(0, 3)(choices)];
    const std::string name = std::to_string(id);
    command.sendCommandType(
        type, name, [&, id, name](std::error_code error, std::vector<std::uint8_t> body) {
          if (called[static_cast<std::size_t>(id)]) ++calledTwice;
          called[static_cast<std::size_t>(id)] = true;
          ++ended;
          if (error == TVQErrc::noAnswer) ++unanswered;
          if (error == TVQErrc::disconnected || error == TVQErrc::answerCutOff) {
            ++dropped;
          }
          if (!error) {
            ++answered;
            if (std::string(body.begin(), body.end()) != name) ++mismatches;
          }
        });
  };

  std::uint64_t ignoredEnded = 0;
  // Counted at rest: nothing out, no connection.
  auto settleAndDisconnect = [&] {
    EXPECT_TRUE(mainloop::runUntil([&] { return ended == sent && ignoredEnded == ignored; }, 60s));
    command.deinit();
    EXPECT_TRUE(mainloop::runUntil([&] { return !device.hasConnection(); }, 10s));
  };

  std::size_t heapAfterWarmUp = 0;
  std::size_t descriptorsAfterWarmUp = 0;
  constexpr std::uint64_t kWindow = 8;
  const auto deadline = std::chrono::steady_clock::now() + 30min;
  while (ended < total && std::chrono::steady_clock::now() < deadline) {
    while (sent < total && sent - ended < kWindow) {
      sendOne();
      // Now and then a request that gets no answer goes out beside them.
      if (std::uniform_int_distribution<int>(0, 999)(choices) == 0) {
        command.sendCommandType(
            kIgnoredRequest, {},
            [&](std::error_code, std::vector<std::uint8_t>) { ++ignoredEnded; });
        ++ignored;
      }
    }
    const std::uint64_t before = ended;
    ASSERT_TRUE(mainloop::runUntil([&] { return ended > before; }, 10s)) << "stuck after " << sent;
    device.forgetRecords();
    if (ended >= total / 10 && heapAfterWarmUp == 0) {
      settleAndDisconnect();
      heapAfterWarmUp = heapInUse();
      descriptorsAfterWarmUp = openDescriptorCount();
    }
  }
  settleAndDisconnect();
  setLogSink({});
  settings.responseDeadline = 10s;
  setDeviceSettings(settings);

  EXPECT_EQ(ended, total) << "ran out of time";
  EXPECT_EQ(std::count(called.begin() + 1, called.end(), false), 0);
  EXPECT_EQ(calledTwice, 0u);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(unanswered, total / 50);
  EXPECT_GT(reports, total / 100);
  EXPECT_GT(ignored, 0u);
  EXPECT_EQ(ignoredEnded, ignored);
  EXPECT_GT(disconnects, total / 40);
  EXPECT_EQ(answered + unanswered + dropped, total);
  EXPECT_GT(answered, total * 3 / 4);
  EXPECT_EQ(openDescriptorCount(), descriptorsAfterWarmUp);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(heapInUse(), heapAfterWarmUp + 256 * 1024)
      << "heap after warm-up " << heapAfterWarmUp << ", at the end " << heapInUse();
#endif
  RecordProperty("commands", std::to_string(sent));
  RecordProperty("answered", std::to_string(answered));
  RecordProperty("unanswered", std::to_string(unanswered));
  RecordProperty("dropped", std::to_string(dropped));
  RecordProperty("disconnects", std::to_string(disconnects));
  RecordProperty("reports", std::to_string(reports));
  RecordProperty("ignored", std::to_string(ignored));
}

}  // namespace
}  // namespace tvq::test
