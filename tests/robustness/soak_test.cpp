// Thousands of commands against a device that drops the connection at random
// points of its answers, sends frames of its own (alone, glued to an answer or
// between answers) and never answers one kind of request. Every answer must
// reach the callback of its own request, and the heap must not grow with the
// number of commands.
//
// The count comes from TVQ_SOAK_COMMANDS (default: a few seconds' worth, as in
// CI); for a long run by hand, e.g. TVQ_SOAK_COMMANDS=1000000.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "platform/event_loop/main_loop.h"
#include "robustness/echo_device.h"
#include "robustness/open_descriptors.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::test {
namespace {

using namespace std::chrono_literals;

std::uint64_t commandCount() {
  const char* value = std::getenv("TVQ_SOAK_COMMANDS");
  return value != nullptr ? std::stoull(value) : 10000;
}

// A request type the device never answers.
constexpr std::uint8_t kIgnoredRequest = 49;

// The device's answer to one request: mostly whole, sometimes in pieces,
// sometimes cut off by a reset anywhere in the answer or right after it,
// sometimes with a power report of its own before, after or behind it.
class UnreliableDevice {
 public:
  explicit UnreliableDevice(std::uint32_t seed) : random_(seed) {}

  Reply answer(const ReceivedFrame& frame) {
    if (frame.type == kIgnoredRequest) return noAnswer();
    Reply reply = echoOf(frame);
    const auto size = reply.bytes.size();
    const std::vector<std::uint8_t> report = response(14, "Power=1", pick(0, 1) == 1).bytes;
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

TEST(Soak, EveryAnswerReachesItsOwnRequestAndMemoryStaysFlat) {
  const std::uint64_t total = commandCount();
  // Thousands of disconnect lines would fill the heap that is being watched.
  setLogSink([](std::string_view) {});
  FakeDevice device{platform::mainContext()};
  UnreliableDevice unreliable(20261213);
  device.answerEveryRequest([&](const ReceivedFrame& frame) { return unreliable.answer(frame); });
  DeviceSettings settings = deviceSettings();
  settings.commandPort = device.port();
  settings.responseDeadline = 100ms;
  setDeviceSettings(settings);

  // Requests go out in bursts of up to three; the channel holds each back until
  // the answer before it has been read, and forgets those still held when the
  // connection drops. Answers must therefore come in the order sent, each
  // naming a request that was sent and not answered yet.
  std::uint64_t sent = 0;
  std::uint64_t lastAnswered = 0;
  std::uint64_t answered = 0;
  std::uint64_t mismatches = 0;
  std::uint64_t disconnects = 0;
  std::uint64_t reports = 0;
  std::uint64_t ignored = 0;
  std::uint64_t burstEnd = 0;
  bool burstOver = true;
  auto delegate = std::make_shared<TVQCommandDelegate>();
  delegate->didCurrentPlayFileName = [&](const std::optional<std::string>& name) {
    const std::uint64_t id = name ? std::strtoull(name->c_str(), nullptr, 10) : 0;
    if (id <= lastAnswered || id > sent) ++mismatches;
    lastAnswered = id;
    ++answered;
    if (id == burstEnd) burstOver = true;
  };
  delegate->didPowerResult = [&](bool on) {
    if (!on) ++mismatches;
    ++reports;
  };
  delegate->didDisconnected = [&] {
    ++disconnects;
    burstOver = true;
  };
  TVQSocketCommand command;
  command.setDelegate(delegate);

  std::mt19937 burstSizes(7);
  std::size_t heapAfterWarmUp = 0;
  std::size_t descriptorsAfterWarmUp = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30min;
  while (sent < total && std::chrono::steady_clock::now() < deadline) {
    const auto burst =
        std::min(total - sent, std::uniform_int_distribution<std::uint64_t>(1, 3)(burstSizes));
    burstOver = false;
    // Now and then a request that gets no answer stands in the middle of a burst;
    // the one behind it goes out after its deadline.
    const bool withIgnored =
        burst > 1 && std::uniform_int_distribution<int>(0, 99)(burstSizes) == 0;
    for (std::uint64_t i = 0; i < burst; ++i) {
      command.getCurrentPlayingFileName(std::to_string(++sent) + ".mp4");
      if (withIgnored && i == 0) {
        command.sendCommandType(kIgnoredRequest, {});
        ++ignored;
      }
    }
    burstEnd = sent;
    // A burst ends with its last answer or a drop; a dropped answer has no other sign.
    ASSERT_TRUE(mainloop::runUntil([&] { return burstOver; }, 10s)) << "stuck after " << sent;
    device.forgetRecords();
    if (sent >= total / 10 && heapAfterWarmUp == 0) {
      heapAfterWarmUp = heapInUse();
      descriptorsAfterWarmUp = openDescriptorCount();
    }
  }
  setLogSink({});
  settings.responseDeadline = 10s;
  setDeviceSettings(settings);

  EXPECT_EQ(sent, total) << "ran out of time";
  EXPECT_GT(reports, total / 100);
  EXPECT_GT(ignored, 0u);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(disconnects, total / 40);
  EXPECT_GT(answered, total * 3 / 4);
  EXPECT_EQ(openDescriptorCount(), descriptorsAfterWarmUp);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(heapInUse(), heapAfterWarmUp + 256 * 1024)
      << "heap after warm-up " << heapAfterWarmUp << ", at the end " << heapInUse();
#endif
  RecordProperty("commands", std::to_string(sent));
  RecordProperty("answered", std::to_string(answered));
  RecordProperty("disconnects", std::to_string(disconnects));
  RecordProperty("reports", std::to_string(reports));
  RecordProperty("ignored", std::to_string(ignored));
}

}  // namespace
}  // namespace tvq::test
