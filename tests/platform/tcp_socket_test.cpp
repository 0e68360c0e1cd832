#include "platform/tcp/tcp_socket.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop/main_loop.h"
#include "platform/tcp/tcp_socket_error.h"
#include "support/fake_device.h"
#include "support/host_names.h"
#include "tvq/TVQMainLoop.h"

namespace tvq::platform {
namespace {

using namespace std::chrono_literals;
using test::FakeDevice;
using Events = std::vector<std::string>;

constexpr std::chrono::seconds kDeadline{5};
const std::vector<std::uint8_t> kRequest = {0x7E, 0, 0, 0, 0, 0x01, 0x7F};

// Records each event as text: "connected", "read: <bytes>", "closed", "disconnect: <message>".
struct RecordingSocketDelegate : TcpSocketDelegate {
  Events events;
  std::string received;
  std::function<void()> onRead;
  std::function<void()> onConnect;
  void socketDidConnect(TcpSocket&) override {
    events.push_back("connected");
    if (onConnect) onConnect();
  }
  void socketDidReadData(TcpSocket&, std::span<const std::uint8_t> data) override {
    events.push_back("read: " + std::string(data.begin(), data.end()));
    received.append(data.begin(), data.end());
    if (onRead) onRead();
  }
  void socketDidCloseReadStream(TcpSocket&) override { events.push_back("closed"); }
  void socketDidDisconnect(TcpSocket&, std::error_code error) override {
    events.push_back("disconnect: " + (error ? error.message() : std::string("none")));
  }
};

class TcpSocketTest : public ::testing::Test {
 protected:
  TcpSocketTest() : socket(TcpSocket::create(mainContext().get_executor(), recorder)) {}

  bool connect() { return socket->connect("127.0.0.1", device.port(), 2s); }
  bool waitForEvents(std::size_t count) {
    return mainloop::runUntil([&] { return recorder.events.size() >= count; }, kDeadline);
  }
  bool waitForReceived(std::string_view text) {
    return mainloop::runUntil([&] { return recorder.received == text; }, kDeadline);
  }

  FakeDevice device{mainContext()};
  RecordingSocketDelegate recorder;
  std::shared_ptr<TcpSocket> socket;
};

// Bytes sent unasked arrive too; a write from inside the event goes out, and
// the device's answer to it follows.
TEST_F(TcpSocketTest, EveryByteIsDeliveredAsItArrivesInStreamOrder) {
  device.answerNext(test::rawBytes({'a', 'b'}).followedBy(test::rawBytes({'c'}).delayedBy(20ms)));
  device.answerNext(test::rawBytes({'d', 'e'}));
  connect();
  socket->write(kRequest, TcpSocket::kNoTimeout);
  recorder.onRead = [&] {
    if (recorder.received == "abc") socket->write(kRequest, TcpSocket::kNoTimeout);
  };
  ASSERT_TRUE(waitForReceived("abc")) << recorder.received;
  device.sendNow(test::rawBytes({'!'}));
  ASSERT_TRUE(mainloop::runUntil([&] { return recorder.received.size() == 6; }, kDeadline));
  EXPECT_EQ(device.frames().size(), 2u);
  EXPECT_TRUE(recorder.received == "abc!de" || recorder.received == "abcde!") << recorder.received;
  EXPECT_EQ(recorder.events.front(), "connected");
}

TEST_F(TcpSocketTest, ALongStreamArrivesWholeThroughManyChunks) {
  std::vector<std::uint8_t> data(300'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>('a' + i % 26);
  device.answerNext(test::rawBytes(data));
  connect();
  socket->write(kRequest, TcpSocket::kNoTimeout);
  ASSERT_TRUE(
      mainloop::runUntil([&] { return recorder.received.size() == data.size(); }, kDeadline));
  EXPECT_EQ(recorder.received, std::string(data.begin(), data.end()));
}

// The connect event comes first; the writes queued before it, then those made
// in it, go out in the order made.
TEST_F(TcpSocketTest, WritesQueuedWhileConnectingWaitAndASecondConnectChangesNothing) {
  device.answerEveryRequest([](const test::ReceivedFrame& frame) {
    return test::rawBytes({static_cast<std::uint8_t>('0' + frame.type)});
  });
  recorder.onConnect = [&] {
    socket->write({0x7E, 0, 0, 0, 0, 0x03, 0x7F}, TcpSocket::kNoTimeout);
  };
  EXPECT_TRUE(connect());
  EXPECT_FALSE(connect());
  EXPECT_FALSE(socket->isConnected());
  socket->write({0x7E, 0, 0, 0, 0, 0x02, 0x7F}, TcpSocket::kNoTimeout);
  ASSERT_TRUE(waitForReceived("23")) << recorder.received;
  EXPECT_EQ(recorder.events.front(), "connected");
  EXPECT_TRUE(socket->isConnected());
  EXPECT_FALSE(connect());
  EXPECT_EQ(device.connectionsAccepted(), 1u);
}

TEST_F(TcpSocketTest, ThePeerClosingGivesReadStreamClosedThenDisconnect) {
  device.answerNext(test::noAnswer().droppedAfter(0));
  connect();
  socket->write(kRequest, TcpSocket::kNoTimeout);
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(recorder.events,
            (Events{"connected", "closed", "disconnect: Socket closed by remote peer"}));
  EXPECT_FALSE(socket->isConnected());
}

TEST_F(TcpSocketTest, DisconnectingInsideAReadEventStopsEverything) {
  device.answerNext(
      test::rawBytes({'a', 'b', 'c'}).followedBy(test::rawBytes({'d', 'e', 'f'}).delayedBy(20ms)));
  recorder.onRead = [&] { socket->disconnect(); };
  connect();
  socket->write(kRequest, TcpSocket::kNoTimeout);
  ASSERT_TRUE(waitForEvents(2));
  ASSERT_TRUE(mainloop::runUntil([&] { return !device.hasConnection(); }, kDeadline));
  mainloop::poll();
  EXPECT_EQ(recorder.events, (Events{"connected", "read: abc"}));
}

TEST_F(TcpSocketTest, DestroyingTheSocketWithWorkQueuedRaisesNoEvent) {
  connect();
  socket->write(kRequest, TcpSocket::kNoTimeout);
  socket->write(kRequest, 50ms);
  ASSERT_TRUE(mainloop::runUntil([&] { return device.frames().size() == 2; }, kDeadline));
  recorder.events.clear();
  socket.reset();
  ASSERT_TRUE(mainloop::runUntil([&] { return !device.hasConnection(); }, kDeadline));
  mainloop::poll();
  EXPECT_TRUE(recorder.events.empty());
}

// An address is taken as it is; a name is looked up (where "localhost" also
// stands for ::1, on which nothing listens, the next address is tried); a name
// that gives no address, and an empty host, end the attempt. Every outcome
// comes from the loop.
TEST_F(TcpSocketTest, AHostIsAnAddressOrANameToLookUp) {
  const struct {
    std::string host;
    std::string event;
  } cases[] = {
      {"127.0.0.1", "connected"},
      {"localhost", "connected"},
      {test::kUnresolvableHost, "disconnect: Host not found"},
      {"", "disconnect: Host not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    RecordingSocketDelegate events;
    auto attempt = TcpSocket::create(mainContext().get_executor(), events);
    EXPECT_TRUE(attempt->connect(c.host, device.port(), 2s));
    EXPECT_TRUE(events.events.empty());
    ASSERT_TRUE(mainloop::runUntil([&] { return !events.events.empty(); }, kDeadline));
    EXPECT_EQ(events.events, (Events{c.event}));
  }
}

// The lookup goes on without the socket and comes back to nothing.
TEST_F(TcpSocketTest, ASocketDestroyedWhileItsHostIsLookedUpRaisesNoEvent) {
  RecordingSocketDelegate abandoned;
  auto resolving = TcpSocket::create(mainContext().get_executor(), abandoned);
  ASSERT_TRUE(resolving->connect("localhost", device.port(), 2s));
  resolving.reset();
  // Lookups are answered in the order asked: once this one has connected, the
  // first one has come back.
  ASSERT_TRUE(socket->connect("localhost", device.port(), 2s));
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, (Events{"connected"}));
  EXPECT_TRUE(abandoned.events.empty());
}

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
  auto socket = TcpSocket::create(mainContext().get_executor(), recorder);
  ASSERT_TRUE(socket->connect("127.0.0.1", listener.local_endpoint().port(), 100ms));
  ASSERT_TRUE(mainloop::runUntil([&] { return !recorder.events.empty(); }, kDeadline));
  EXPECT_EQ(recorder.events, (Events{"disconnect: Attempt to connect to host timed out"}));
}

}  // namespace
}  // namespace tvq::platform
