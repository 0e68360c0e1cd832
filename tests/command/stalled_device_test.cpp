// A device that stops taking what it is sent, while the app keeps asking:
// nothing given up may still go out, no handler may get another request's
// answer, and a connection that takes nothing is ended.
#include <asio/post.hpp>
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "TVQSocketCommand/channel_seams.h"
#include "command/command_fixture.h"
#include "completion/completion_fixture.h"
#include "tvq/TVQError.h"

namespace tvq::test {
namespace {

using namespace std::chrono_literals;
using Body = std::vector<std::uint8_t>;

// Request types whose answers name nothing the library knows: each answer is
// the tag its request carried, so that a misplaced answer shows.
constexpr std::uint8_t kFirstBulkType = 140;
constexpr int kBulkTypes = 100;
constexpr std::uint8_t kProbeType = 40;

std::string tagOf(const ReceivedFrame& frame) {
  return frame.payload.substr(0, frame.payload.find(' '));
}

Body bodyOf(const std::string& text) { return Body(text.begin(), text.end()); }

class StalledDevice : public ::testing::Test {
 protected:
  void startWithDeadline(std::chrono::milliseconds deadline) {
    device.shrinkReceiveBuffers();
    device.answerEveryRequest([](const ReceivedFrame& frame) {
      return response(static_cast<std::uint8_t>(frame.type + 1), tagOf(frame));
    });
    DeviceSettings settings = loopbackDevice(device.port());
    settings.responseDeadline = deadline;
    command = std::make_unique<TVQSocketCommand>(settings);
    auto delegate = std::make_shared<TVQCommandDelegate>();
    delegate->didDisconnected = [this] { ++disconnects; };
    command->setDelegate(delegate);
    // Up and idle.
    Outcome<Body> first;
    command->sendCommandType(kProbeType, "hello", first.handler());
    ASSERT_TRUE(allCalled(first));
  }

  // More bytes than the system's buffers between app and device hold, one
  // frame per type, so that the last ones wait in the app.
  void fillTheBuffers() {
    bulk.resize(kBulkTypes);
    for (int i = 0; i < kBulkTypes; ++i) {
      const std::string tag = "bulk" + std::to_string(i);
      command->sendCommandType(kFirstBulkType + i, tag + " " + std::string(1000, 'x'),
                               bulk[i].handler());
    }
  }

  FakeDevice device{tvq::test::mainLoopIo()};
  std::unique_ptr<TVQSocketCommand> command;
  std::vector<Outcome<Body>> bulk;
  int disconnects = 0;
};

// A wire that takes only what the test lets through, so that what goes out
// when is exact.
class MeteredWire final : public command::Transport {
 public:
  explicit MeteredWire(command::TransportEvents& events) : events_(events) {}

  void connect(const std::string&, std::uint16_t, Timeout) override {
    asio::post(tvq::test::mainLoopExecutor(), [this] { events_.transportConnected(); });
  }
  std::size_t writeSome(std::span<const std::uint8_t> bytes) override {
    const std::size_t taken = std::min(bytes.size(), budget);
    budget -= taken;
    sent.insert(sent.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    return taken;
  }
  std::vector<std::uint8_t> takeArrived() override { return {}; }
  void close() override {}

  // Lets `bytes` more through, and says so as a socket would.
  void allow(std::size_t bytes) {
    budget += bytes;
    events_.transportWritable();
  }
  void answer(const Reply& reply) { events_.transportReceived(reply.bytes); }

  std::size_t budget = 0;
  std::vector<std::uint8_t> sent;

 private:
  command::TransportEvents& events_;
};

bool holds(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& part) {
  return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// The device takes a trickle, never stalling for a whole deadline but slower
// than the frames come: the first probe, given up before any byte of it went
// out, is never sent; the second, of the same type, gets its own answer.
TEST(MeteredDevice, ARequestGivenUpBeforeItWentOutIsNeverSent) {
  MeteredWire* wire = nullptr;
  command::ChannelSeams seams;
  seams.transport = [&](command::TransportEvents& events) {
    auto made = std::make_unique<MeteredWire>(events);
    wire = made.get();
    return made;
  };
  DeviceSettings settings = loopbackDevice(1);
  settings.responseDeadline = 300ms;
  const auto command =
      command::makeSocketCommand(settings, EventLoop::mainloop(), std::move(seams));
  Outcome<Body> held;
  Outcome<Body> givenUp;
  command->sendCommandType(kFirstBulkType, "held", held.handler());
  command->sendCommandType(kProbeType, "first", givenUp.handler());
  ASSERT_TRUE(mainloop::runUntil([&] { return wire != nullptr; }, kDeadline));
  // A byte each 50 ms: the first frame is begun, and never stalls for a deadline.
  while (givenUp.calls == 0) {
    wire->allow(1);
    mainloop::runFor(50ms);
  }
  EXPECT_EQ(givenUp.error, TVQErrc::noAnswer);

  Outcome<Body> next;
  command->sendCommandType(kProbeType, "second", next.handler());
  wire->allow(4096);
  const auto heldFrame = requestFrame(kFirstBulkType, "held");
  const auto secondFrame = requestFrame(kProbeType, "second");
  EXPECT_TRUE(holds(wire->sent, heldFrame));
  EXPECT_TRUE(holds(wire->sent, secondFrame));
  EXPECT_FALSE(holds(wire->sent, requestFrame(kProbeType, "first")));
  EXPECT_EQ(wire->sent.size(), heldFrame.size() + secondFrame.size());
  // The device answers what it got, in order: the late answer to the first
  // frame ends nothing, the probe's is its own.
  wire->answer(response(kFirstBulkType + 1, "held"));
  wire->answer(response(kProbeType + 1, "second"));
  ASSERT_TRUE(allCalled(next));
  EXPECT_FALSE(next.error) << next.error.message();
  EXPECT_EQ(next.value, bodyOf("second"));
  EXPECT_EQ(held.error, TVQErrc::noAnswer);
}

// A device that takes nothing for a whole deadline: its connection ends, the
// requests it had begun to take fail so, and the others go out on a new
// connection, where each gets its own answer.
TEST_F(StalledDevice, AConnectionThatTakesNothingEndsAndWhatNeverWentOutIsSentAgain) {
  startWithDeadline(300ms);
  CapturedLog log;
  device.stopReading();
  fillTheBuffers();
  // Asked half a deadline into the stall, so that its own deadline is not the
  // moment the stall is judged: it never began to go out, and must go out again.
  mainloop::runFor(150ms);
  Outcome<Body> probe;
  command->sendCommandType(kProbeType, "probe", probe.handler());

  ASSERT_TRUE(allCalled(probe));
  EXPECT_FALSE(probe.error) << probe.error.message();
  EXPECT_EQ(probe.value, bodyOf("probe"));
  ASSERT_TRUE(mainloop::runUntil(
      [&] {
        return disconnects > 0 &&
               std::all_of(bulk.begin(), bulk.end(), [](const auto& b) { return b.calls > 0; });
      },
      kDeadline));
  // Those the device had taken into its buffers fail, at their deadline or
  // with the connection; the others get their own answers on the new one.
  int failed = 0;
  for (int i = 0; i < kBulkTypes; ++i) {
    SCOPED_TRACE(i);
    if (bulk[i].error == TVQErrc::deviceNotReading || bulk[i].error == TVQErrc::noAnswer) {
      ++failed;
    } else {
      EXPECT_FALSE(bulk[i].error) << bulk[i].error.message();
      EXPECT_EQ(bulk[i].value, bodyOf("bulk" + std::to_string(i)));
    }
  }
  EXPECT_GE(failed, 1);
  EXPECT_LT(failed, kBulkTypes);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(device.connectionsAccepted(), 2u);
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                      "the device took nothing for 300 ms: connection ended"),
            log.lines.end());
}

}  // namespace
}  // namespace tvq::test
