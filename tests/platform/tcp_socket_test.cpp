#include "platform/tcp/tcp_socket.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop/main_loop.h"
#include "platform/tcp/tcp_socket_error.h"
#include "support/fake_device.h"
#include "tvq/TVQMainLoop.h"

namespace tvq::platform {
namespace {

using namespace std::chrono_literals;
using test::FakeDevice;
using Events = std::vector<std::string>;

constexpr std::chrono::seconds kDeadline{5};
const std::vector<std::uint8_t> kRequest = {0x7E, 0, 0, 0, 0, 0x01, 0x7F};

// Records each event as text: "read <tag>: <bytes>", "closed", "disconnect: <message>".
struct RecordingSocketDelegate : TcpSocketDelegate {
  Events events;
  std::function<void()> onRead;
  void socketDidReadData(TcpSocket&, std::vector<std::uint8_t> data, long tag) override {
    events.push_back("read " + std::to_string(tag) + ": " + std::string(data.begin(), data.end()));
    if (onRead) onRead();
  }
  void socketDidCloseReadStream(TcpSocket&) override { events.push_back("closed"); }
  void socketDidDisconnect(TcpSocket&, std::error_code error) override {
    events.push_back("disconnect: " + (error ? error.message() : std::string("none")));
  }
};

class TcpSocketTest : public ::testing::Test {
 protected:
  explicit TcpSocketTest(std::size_t maxReadLength = 1024 * 1024)
      : socket(TcpSocket::create(mainContext().get_executor(), recorder, maxReadLength)) {}

  bool connect() { return socket->connect("127.0.0.1", device.port(), 2s); }
  bool waitForEvents(std::size_t count) {
    return mainloop::runUntil([&] { return recorder.events.size() >= count; }, kDeadline);
  }

  FakeDevice device{mainContext()};
  RecordingSocketDelegate recorder;
  std::shared_ptr<TcpSocket> socket;
};

TEST_F(TcpSocketTest, ReadsTakeTheStreamInTheOrderQueuedWhateverTheArrival) {
  device.answerNext(
      test::rawBytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}).inPieces({1, 4, 2}));
  connect();
  socket->write(kRequest, TcpSocket::kNoTimeout, 0);
  socket->readExactly(3, TcpSocket::kNoTimeout, 1);
  socket->readExactly(4, TcpSocket::kNoTimeout, 2);
  socket->readExactly(3, TcpSocket::kNoTimeout, 3);
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(recorder.events, (Events{"read 1: abc", "read 2: defg", "read 3: hij"}));
}

// Bytes sent unasked, while nothing is queued, arrive too; a write from inside
// the event goes out, and the device's answer to it follows.
TEST_F(TcpSocketTest, ReadingContinuouslyDeliversEveryByteAsItArrives) {
  socket->readContinuously(9);
  device.answerNext(test::rawBytes({'a', 'b'}).followedBy(test::rawBytes({'c'}).delayedBy(20ms)));
  device.answerNext(test::rawBytes({'d', 'e'}));
  connect();
  socket->write(kRequest, TcpSocket::kNoTimeout, 0);
  std::string received;
  recorder.onRead = [&] {
    received += recorder.events.back().substr(std::string("read 9: ").size());
    if (received == "abc") socket->write(kRequest, TcpSocket::kNoTimeout, 0);
  };
  ASSERT_TRUE(mainloop::runUntil([&] { return received == "abc"; }, kDeadline)) << received;
  device.sendNow(test::rawBytes({'!'}));
  ASSERT_TRUE(mainloop::runUntil([&] { return received.size() == 6; }, kDeadline)) << received;
  EXPECT_EQ(device.frames().size(), 2u);
  EXPECT_TRUE(received == "abc!de" || received == "abcde!") << received;
  for (const auto& event : recorder.events) EXPECT_TRUE(event.starts_with("read 9: ")) << event;
}

TEST_F(TcpSocketTest, WorkQueuedWhileConnectingWaitsAndASecondConnectChangesNothing) {
  device.answerNext(test::rawBytes({'o', 'k'}));
  EXPECT_TRUE(connect());
  EXPECT_FALSE(connect());
  EXPECT_FALSE(socket->isConnected());
  socket->write(kRequest, TcpSocket::kNoTimeout, 0);
  socket->readExactly(2, TcpSocket::kNoTimeout, 4);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"read 4: ok"}));
  EXPECT_TRUE(socket->isConnected());
  EXPECT_FALSE(connect());
  EXPECT_EQ(device.connectionsAccepted(), 1u);
}

TEST_F(TcpSocketTest, AReadOfWhatIsAvailableThatTimesOutCompletesEmptyAndLosesNothing) {
  device.answerNext(test::noAnswer());
  device.answerNext(test::rawBytes({'x', 'y', 'z'}));
  connect();
  socket->write(kRequest, TcpSocket::kNoTimeout, 0);
  socket->readAvailable(50ms, 7);
  socket->write(kRequest, TcpSocket::kNoTimeout, 0);
  socket->readExactly(3, TcpSocket::kNoTimeout, 8);
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events, (Events{"read 7: ", "read 8: xyz"}));
}

TEST_F(TcpSocketTest, AWaitingReadOfWhatIsAvailableCanBeFinishedEmpty) {
  connect();
  ASSERT_TRUE(mainloop::runUntil([&] { return socket->isConnected(); }, kDeadline));
  socket->readAvailable(TcpSocket::kNoTimeout, 5);
  socket->finishWaitingReadAvailable();
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"read 5: "}));
}

TEST_F(TcpSocketTest, AnExactReadThatTimesOutEndsTheConnection) {
  connect();
  socket->readExactly(10, 50ms, 1);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"disconnect: Read operation timed out"}));
  EXPECT_FALSE(socket->isConnected());
}

TEST_F(TcpSocketTest, ALongReadArrivesWholeThroughManyChunks) {
  std::vector<std::uint8_t> data(300'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>('a' + i % 26);
  device.answerNext(test::rawBytes(data));
  connect();
  socket->write(kRequest, TcpSocket::kNoTimeout, 0);
  socket->readExactly(static_cast<std::int64_t>(data.size()), TcpSocket::kNoTimeout, 9);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events.front(), "read 9: " + std::string(data.begin(), data.end()));
}

TEST_F(TcpSocketTest, ThePeerClosingGivesReadStreamClosedThenDisconnect) {
  device.answerNext(test::noAnswer().droppedAfter(0));
  connect();
  socket->write(kRequest, TcpSocket::kNoTimeout, 0);
  socket->readExactly(6, TcpSocket::kNoTimeout, 0);
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events, (Events{"closed", "disconnect: Socket closed by remote peer"}));
}

TEST_F(TcpSocketTest, DisconnectingInsideAReadEventStopsEverythingQueued) {
  device.answerNext(test::rawBytes({'a', 'b', 'c', 'd', 'e', 'f'}));
  recorder.onRead = [&] { socket->disconnect(); };
  connect();
  socket->write(kRequest, TcpSocket::kNoTimeout, 0);
  socket->readExactly(3, TcpSocket::kNoTimeout, 1);
  socket->readExactly(3, TcpSocket::kNoTimeout, 2);
  ASSERT_TRUE(waitForEvents(1));
  ASSERT_TRUE(mainloop::runUntil([&] { return !device.hasConnection(); }, kDeadline));
  EXPECT_EQ(recorder.events, (Events{"read 1: abc"}));
}

TEST_F(TcpSocketTest, DestroyingTheSocketWithWorkQueuedRaisesNoEvent) {
  connect();
  socket->write(kRequest, TcpSocket::kNoTimeout, 0);
  socket->readExactly(6, 50ms, 1);
  ASSERT_TRUE(mainloop::runUntil([&] { return device.frames().size() == 1; }, kDeadline));
  socket.reset();
  ASSERT_TRUE(mainloop::runUntil([&] { return !device.hasConnection(); }, kDeadline));
  mainloop::poll();
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(TcpSocketTest, AHostThatIsNotAnAddressIsReportedFromTheLoop) {
  EXPECT_FALSE(socket->connect("device.invalid", device.port(), 2s));
  EXPECT_TRUE(recorder.events.empty());
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"disconnect: Host is not an IP address"}));
}

class BoundedTcpSocket : public TcpSocketTest, public ::testing::WithParamInterface<std::int64_t> {
 protected:
  BoundedTcpSocket() : TcpSocketTest(16) {}
};

TEST_P(BoundedTcpSocket, AReadLengthOutsideTheBoundEndsTheConnection) {
  connect();
  socket->readExactly(GetParam(), TcpSocket::kNoTimeout, 1);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"disconnect: Read length out of range"}));
}

INSTANTIATE_TEST_SUITE_P(Lengths, BoundedTcpSocket,
                         ::testing::Values(-1, 17, std::int64_t{0x7FFFFFFF},
                                           std::int64_t{1} << 40));

// A listener whose backlog is full never completes the handshake of one more
// connection, which stands for a device that does not answer.
TEST(TcpSocketConnect, AnAttemptThatIsNotAnsweredEndsAfterItsTimeOut) {
  asio::ip::tcp::acceptor listener(mainContext());
  listener.open(asio::ip::tcp::v4());
  listener.bind({asio::ip::make_address("127.0.0.1"), 0});
  listener.listen(0);
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(std::make_unique<asio::ip::tcp::socket>(mainContext()));
    fillers.back()->async_connect(listener.local_endpoint(), [](std::error_code) {});
  }
  RecordingSocketDelegate recorder;
  auto socket = TcpSocket::create(mainContext().get_executor(), recorder, 16);
  ASSERT_TRUE(socket->connect("127.0.0.1", listener.local_endpoint().port(), 100ms));
  ASSERT_TRUE(mainloop::runUntil([&] { return !recorder.events.empty(); }, kDeadline));
  EXPECT_EQ(recorder.events, (Events{"disconnect: Attempt to connect to host timed out"}));
}

}  // namespace
}  // namespace tvq::platform
