/*
 * Tests ReactorTransport against a loopback listener that plays the device. Each test calls
 * connect or writeSome, then drives the reactor by polling its descriptor and calling dispatch
 * until a condition holds or five seconds pass. RecordingEvents turns each TransportEvents
 * callback into text and fails the test if one arrives while the fixture is inside connect or
 * writeSome, so every callback must come from dispatch. Fixture members are built in declaration
 * order: loop, reactor, peer, recorder, and last the transport, because makeTransport reads the
 * earlier ones. A last test checks that ReactorClock timers fire through a reactor and that a
 * destroyed timer does not fire.
 */
#include "TVQSocketCommand/reactor_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TVQSocketCommand/reactor_clock.h"
#include "platform/event_loop/event_loop_access.h"
#include "platform/tcp/tcp_socket_error.h"
#include "support/host_names.h"
#include "tvq/TVQEventLoop.h"

namespace tvq::command {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// True only when poll reports the descriptor readable within the wait; a timeout or a poll error
// both give false.
bool readable(int descriptor, std::chrono::milliseconds wait) {
  pollfd watched{descriptor, POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(wait.count())) > 0;
}

// A loopback listener on a port of its own; the device side of each test.
class Peer {
 public:
  // The address's port is left at 0, so bind lets the kernel choose a free one, which getsockname
  // then reads back; with the backlog, a connect can finish before accept is called.
  Peer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Peer() {
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  // Waits up to five seconds for a pending connection, so a transport that never connected fails
  // the check instead of blocking in accept.
  bool accept() {
    if (!readable(listener_, 5000ms)) return false;
    connection_ = ::accept(listener_, nullptr, nullptr);
    return connection_ >= 0;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(connection_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Stops at count bytes, after five quiet seconds, or on end of stream or an error, so the result
  // can be shorter than count; each read asks only for what is still missing, leaving later bytes
  // in the socket.
  std::string receive(std::size_t count) {
    std::string bytes;
    while (bytes.size() < count && readable(connection_, 5000ms)) {
      char chunk[65536];
      const auto got = ::read(connection_, chunk, std::min(sizeof chunk, count - bytes.size()));
      if (got <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  // The transport then reads end of stream, which the first test expects reported as closedByPeer.
  void hangUp() {
    ::close(connection_);
    connection_ = -1;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
};

// Records the events as text; `inside` is set while the test is inside a call on the transport.
struct RecordingEvents : TransportEvents {
  std::vector<std::string> events;
  std::string received;
  bool inside = false;
  std::error_code closedWith;
  // Runs after the bytes are appended, so a test can act from inside the event, for example by
  // destroying the transport.
  std::function<void()> onReceived;
  void note(const std::string& event) {
    if (inside) ADD_FAILURE() << event << " came from inside a call";
    events.push_back(event);
  }
  void transportConnected() override { note("connected"); }
  void transportReceived(std::span<const std::uint8_t> bytes) override {
    note("received");
    received.append(bytes.begin(), bytes.end());
    if (onReceived) onReceived();
  }
  void transportWritable() override { note("writable"); }
  void transportClosed(std::error_code why) override {
    note("closed");
    closedWith = why;
  }
};

class ReactorTransportTest : public ::testing::Test {
 protected:
  // Tests done before every wait, so a condition that already holds returns at once; otherwise it
  // waits at most 50 ms at a time and dispatches only when the reactor's descriptor is readable.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + 5s;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      if (readable(reactor->descriptor(), 50ms)) reactor->dispatch();
    }
    return true;
  }
  void connect(const std::string& host, std::uint16_t port, Transport::Timeout timeout = 2s) {
    events.inside = true;
    transport->connect(host, port, timeout);
    events.inside = false;
  }
  std::size_t write(const std::string& bytes) {
    events.inside = true;
    const auto taken = transport->writeSome(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    events.inside = false;
    return taken;
  }
  std::unique_ptr<ReactorTransport> makeTransport() {
    return std::make_unique<ReactorTransport>(reactor, platform::EventLoopAccess::executor(loop),
                                              events);
  }
  // True only when the first recorded event is "connected" and the peer then accepts the
  // connection.
  bool connected(const std::string& host = "127.0.0.1") {
    connect(host, peer.port());
    // The listener's backlog completes the handshake; a name's lookup needs the loop turning.
    return pumpUntil([&] { return !events.events.empty(); }) &&
           events.events.front() == "connected" && peer.accept();
  }

  // An app's loop: names are looked up on the library's I/O thread, answered through the reactor.
  EventLoop loop = EventLoop::external();
  std::shared_ptr<platform::Reactor> reactor = platform::EventLoopAccess::reactor(loop);
  Peer peer;
  RecordingEvents events;
  // Declared after loop, reactor and events because makeTransport reads them during construction.
  std::unique_ptr<ReactorTransport> transport = makeTransport();
};

TEST_F(ReactorTransportTest, CarriesBytesBothWaysAndReportsThePeersHangUp) {
  ASSERT_TRUE(connected());
  // All 7 bytes fit in an empty socket buffer, so a single writeSome takes them all.
  EXPECT_EQ(write("request"), 7u);
  EXPECT_EQ(peer.receive(7), "request");
  peer.send("answer");
  ASSERT_TRUE(pumpUntil([&] { return events.received == "answer"; }));
  peer.hangUp();
  ASSERT_TRUE(pumpUntil([&] { return events.events.back() == "closed"; }));
  EXPECT_EQ(events.closedWith, platform::TcpSocketError::closedByPeer);
}

// The name may give more than one address (::1 before 127.0.0.1): those that
// refuse are passed over for the one that listens.
TEST_F(ReactorTransportTest, ConnectsToANamedHost) {
  ASSERT_TRUE(connected("localhost"));
  EXPECT_EQ(write("request"), 7u);
  EXPECT_EQ(peer.receive(7), "request");
}

// Lookups are answered in turn: once the second transport is connected, the
// answer for the first, destroyed while it waited, has come and found nothing.
TEST_F(ReactorTransportTest, DestroyedWhileLookingUpItTellsNothing) {
  // The first transport is replaced while its lookup is pending; both transports share the
  // recorder, so any late event from the first would appear in the list.
  connect("localhost", peer.port());
  transport = makeTransport();
  ASSERT_TRUE(connected("localhost"));
  EXPECT_EQ(events.events, std::vector<std::string>{"connected"});
}

// takeArrived is polled without any dispatch, and afterwards the reactor must not be left readable
// for bytes that were already taken.
TEST_F(ReactorTransportTest, HandsOverWhatArrivedWithoutAnEvent) {
  ASSERT_TRUE(connected());
  peer.send("early");
  std::vector<std::uint8_t> arrived;
  const auto deadline = Clock::now() + 5s;
  while (arrived.size() < 5 && Clock::now() < deadline) {
    const auto more = transport->takeArrived();
    arrived.insert(arrived.end(), more.begin(), more.end());
  }
  EXPECT_EQ(std::string(arrived.begin(), arrived.end()), "early");
  EXPECT_FALSE(readable(reactor->descriptor(), 50ms)) << "taken bytes still woke the loop";
}

// Failures to connect come from the loop, never from inside connect().
TEST_F(ReactorTransportTest, ReportsFailuresToConnectFromTheLoop) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::error_code expected;
  };
  // Bound but not listening: it refuses every connection, and nobody else can take its port.
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), length), 0);
  ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  // The bound port refuses connections to both the address and the name; the unresolvable host
  // uses port 1, and only its lookup failure matters.
  const std::vector<Case> cases = {
      {"127.0.0.1", ntohs(address.sin_port), asio::error::connection_refused},
      {"localhost", ntohs(address.sin_port), asio::error::connection_refused},
      {test::kUnresolvableHost, 1, platform::TcpSocketError::hostNotFound},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh recorder and transport, so the only event it sees is its own closed.
    events = {};
    transport = makeTransport();
    connect(c.host, c.port);
    ASSERT_TRUE(pumpUntil([&] { return !events.events.empty(); })) << c.host;
    EXPECT_EQ(events.events, std::vector<std::string>{"closed"}) << c.host;
    EXPECT_EQ(events.closedWith, c.expected) << c.host;
  }
  ::close(bound);
}

TEST_F(ReactorTransportTest, SaysWhenThereIsRoomAgainAfterAShortWrite) {
  ASSERT_TRUE(connected());
  // 8 MiB is expected to exceed what the socket buffers accept at once; once the peer drains the
  // taken bytes, room opens and the transport must report writable.
  const std::string big(8 * 1024 * 1024, 'x');
  const std::size_t taken = write(big);
  ASSERT_LT(taken, big.size());
  EXPECT_EQ(peer.receive(taken).size(), taken);
  ASSERT_TRUE(pumpUntil([&] { return events.events.back() == "writable"; }));
}

TEST_F(ReactorTransportTest, MayBeDestroyedFromInsideAnEvent) {
  ASSERT_TRUE(connected());
  // The transport destroys itself from within its own received event; the test then requires that
  // nothing it registered is left pending on the reactor.
  events.onReceived = [&] { transport.reset(); };
  peer.send("bye");
  ASSERT_TRUE(pumpUntil([&] { return !transport; }));
  EXPECT_FALSE(readable(reactor->descriptor(), 50ms));
}

// Timers come from a bare reactor, with no loop, and fire only when its descriptor is polled and
// dispatched.
TEST(ReactorClock, ItsTimersFireOnTheLoopAndEndWithTheirOwner) {
  auto reactor = std::make_shared<platform::Reactor>();
  ReactorClock clock(reactor);
  auto fired = clock.makeTimer();
  auto dropped = clock.makeTimer();
  bool done = false;
  fired->armAt(clock.now() + 5ms, [&] { done = true; });
  dropped->armAt(clock.now() + 1ms, [] { ADD_FAILURE() << "a destroyed timer fired"; });
  // Destroyed before any dispatch, so its 1 ms deadline passes only after it is gone.
  dropped.reset();
  const auto deadline = Clock::now() + 5s;
  while (!done && Clock::now() < deadline) {
    if (readable(reactor->descriptor(), 50ms)) reactor->dispatch();
  }
  EXPECT_TRUE(done);
  EXPECT_FALSE(readable(reactor->descriptor(), 50ms));
}

}  // namespace
}  // namespace tvq::command
