/*
 * Simulates TCP between the channel's transports and the simulated device on one scheduler.
 * SimTransport forwards the channel's calls to Wire, which keeps a shared Connection for each
 * connect. Bytes the channel writes fill the device's window and reach the device one latency
 * later. Bytes the device sends arrive one latency later and are handed to the channel by loop
 * events, whole or in pieces. Every step is reported to the oracle, and calls into the channel
 * stop once the connection has ended or its transport is gone.
 */
#include "simulation/wire.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "TVQSocketCommand/request_frame.h"
#include "simulation/device.h"
#include "simulation/frame_bytes.h"
#include "simulation/indexed.h"

namespace tvq::sim {
namespace {

using Side = Scheduler::Side;

class SimTransport final : public command::Transport {
 public:
  SimTransport(Wire& wire, int object, command::TransportEvents& events, std::shared_ptr<long> live)
      : wire_(wire), object_(object), events_(events), live_(std::move(live)) {
    ++*live_;
  }
  ~SimTransport() override {
    // transportGone clears the connection's events pointer, so an event scheduled earlier cannot
    // reach a destroyed transport.
    if (connection_) wire_.transportGone(*connection_);
    --*live_;
  }
  SimTransport(const SimTransport&) = delete;
  SimTransport& operator=(const SimTransport&) = delete;

  void connect(const std::string&, std::uint16_t, Timeout) override {
    // A connect while a connection is pending or up does nothing. After an end, the old connection
    // is released and a new one is made with the next id.
    if (connection_ && connection_->state != Connection::State::ended) return;
    if (connection_) wire_.transportGone(*connection_);
    connection_ = wire_.connect(object_, events_);
  }
  std::size_t writeSome(std::span<const std::uint8_t> bytes) override {
    return connection_ ? wire_.write(*connection_, bytes) : 0;
  }
  platform::SendBacklog backlog() const override {
    if (!connection_ || connection_->state != Connection::State::up) return {};
    // Bytes written but not yet acknowledged by the device's side. For example, 300 accepted and
    // 200 acknowledged give 100.
    return {static_cast<std::size_t>(connection_->accepted - connection_->acknowledged), 0};
  }
  std::vector<std::uint8_t> takeArrived() override {
    return connection_ ? wire_.takeArrived(*connection_) : std::vector<std::uint8_t>{};
  }
  void close() override {
    if (connection_) wire_.close(*connection_);
  }

 private:
  Wire& wire_;
  const int object_;
  command::TransportEvents& events_;
  std::shared_ptr<long> live_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace

command::TransportFactory Wire::factoryFor(int object) {
  return [this, object](command::TransportEvents& events) -> std::unique_ptr<command::Transport> {
    return std::make_unique<SimTransport>(*this, object, events, live_);
  };
}

std::shared_ptr<Connection> Wire::connect(int object, command::TransportEvents& events) {
  auto connection = std::make_shared<Connection>();
  connection->id = nextConnection_++;
  connection->object = object;
  connection->events = &events;
  connections_.push_back(connection);
  oracle_.connectionStarted(object, connection->id);
  // The device decides on the SYN; the channel hears of it one round trip later.
  scheduler_.after(traits_.latency, Side::device, [this, connection] {
    // A close before the SYN arrived means the device never sees the connection.
    if (connection->state == Connection::State::ended) return;
    const bool accepted = device_->acceptsConnection(*connection);
    if (!accepted) connection->deviceOpen = false;
    scheduler_.after(traits_.latency, Side::loop, [this, connection, accepted] {
      // events is null once the transport is gone, and ended covers a close made while the answer
      // travelled.
      if (!connection->events || connection->state == Connection::State::ended) return;
      if (!accepted) {
        connection->state = Connection::State::ended;
        oracle_.connectRefused(connection->object, connection->id);
        // The state is set to ended before the callback, so a close() made from inside it returns
        // at once.
        connection->events->transportClosed(std::error_code(ECONNREFUSED, std::system_category()));
        return;
      }
      connection->state = Connection::State::up;
      oracle_.connectionUp(connection->object, connection->id);
      connection->events->transportConnected();
    });
  });
  return connection;
}

std::size_t Wire::write(Connection& connection, std::span<const std::uint8_t> bytes) {
  if (connection.state != Connection::State::up) {
    if (connection.state == Connection::State::connecting)
      oracle_.writeOnConnectionNotUp(connection.id);
    return 0;
  }
  // The room is the window minus what the device has not read, held at zero when unread passes the
  // window. A window of 16 with 10 unread leaves 6; with 20 unread it leaves 0.
  const std::size_t room = traits_.window - std::min(traits_.window, connection.unread);
  std::size_t taken = std::min(room, bytes.size());
  // A partial write is drawn only when more than one byte could go, and it always takes at least
  // one byte.
  if (taken > 1 && choose_.chance(traits_.partialWritePercent)) taken = 1 + choose_.below(taken);
  if (taken > 0) oracle_.windowOpened(connection.id);
  if (taken < bytes.size()) {
    // Only a full window is reported as closed; a partial write that left room is not.
    if (taken == room) oracle_.windowClosed(connection.id);
    connection.wantsWritable = true;
    // Room that is left now is offered at once; a full window waits for the device.
    if (taken < room) scheduleWritable(at(connections_, connection.id), Scheduler::Duration(0));
  }
  if (taken == 0) return 0;
  followRequestFrames(connection, bytes.first(taken));
  const std::uint64_t from = connection.accepted;
  connection.accepted += taken;
  connection.unread += taken;
  Connection::Chunk chunk{{bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken)},
                          oracle_.bytesAccepted(connection.id, from, connection.accepted),
                          connection.delivered};
  auto shared = at(connections_, connection.id);
  scheduler_.after(traits_.latency, Side::device,
                   [this, shared, chunk = std::move(chunk), to = connection.accepted]() mutable {
                     // A device that vanished or closed takes nothing. The bytes stay accepted but
                     // are never acknowledged, so backlog keeps counting them.
                     if (!shared->deviceOpen) return;
                     shared->acknowledged = std::max(shared->acknowledged, to);
                     shared->inbox.push_back(std::move(chunk));
                     // A device that stopped reading leaves the chunk in the inbox. unread then
                     // keeps the window shut until the device resumes.
                     if (shared->deviceReading) deviceReads(*shared);
                   });
  return taken;
}

// Tells the oracle when a request's frame began to be taken and when it was
// taken whole: its deadline and the answer it owes count from there.
void Wire::followRequestFrames(Connection& connection, std::span<const std::uint8_t> taken) {
  for (const std::uint8_t byte : taken) {
    if (connection.takenFrame.empty())
      oracle_.requestFrameBegan(connection.id, connection.delivered);
    connection.takenFrame.push_back(byte);
    const auto& frame = connection.takenFrame;
    // Bytes collect one at a time until the header is whole, then until the declared length plus
    // one more byte. With a length of 3, the frame is whole at kHeaderSize + 4 bytes, and it may
    // span many writes.
    if (frame.size() < command::kHeaderSize) continue;
    const std::uint32_t length = littleEndian32(frame.data() + 1);
    if (frame.size() < command::kHeaderSize + length + 1) continue;
    const auto payload = std::span(frame).subspan(command::kHeaderSize, length);
    // An update-type frame with an empty payload is reported apart from ordinary requests.
    if (Oracle::isUpdateRequest(frame[5]) && payload.empty()) {
      oracle_.updateFrameTaken(connection.id, frame[5]);
    } else {
      oracle_.requestFrameTaken(connection.id, payload);
    }
    // The next byte starts a new frame and a new requestFrameBegan.
    connection.takenFrame.clear();
  }
}

void Wire::deviceReads(Connection& connection) {
  // The inbox is taken out whole. unread drops for every chunk, even after the device closes
  // partway, so the window frees.
  auto inbox = std::exchange(connection.inbox, {});
  for (auto& chunk : inbox) {
    // The min keeps unread from wrapping below zero.
    connection.unread -= std::min(connection.unread, chunk.bytes.size());
    if (connection.deviceOpen)
      device_->received(connection, chunk.bytes, chunk.mark, chunk.delivered);
  }
  if (connection.unread < traits_.window) oracle_.windowOpened(connection.id);
  // Only a writer that was turned away is told. Without wantsWritable, no writable event is
  // scheduled.
  if (connection.wantsWritable) {
    // The window update reaches the channel one latency later.
    scheduleWritable(at(connections_, connection.id), traits_.latency);
  }
}

void Wire::deviceResumesReading(Connection& connection) {
  // Chunks that piled up while the device did not read are read now.
  connection.deviceReading = true;
  deviceReads(connection);
}

void Wire::deviceVanishes(Connection& connection) {
  // Only the first loss counts. A device that already closed or vanished changes nothing.
  if (!connection.deviceOpen) return;
  connection.deviceOpen = false;
  oracle_.note([&] { return "device: vanishes from c" + std::to_string(connection.id); });
}

void Wire::scheduleWritable(const std::shared_ptr<Connection>& connection,
                            Scheduler::Duration after) {
  // At most one writable event is pending per connection, and a later request folds into it.
  if (connection->writablePending) return;
  connection->writablePending = true;
  scheduler_.after(after, Side::loop, [connection] {
    connection->writablePending = false;
    if (!connection->events || connection->state != Connection::State::up) return;
    // The flag is consumed here, and the next turned-away write sets it again.
    if (!std::exchange(connection->wantsWritable, false)) return;
    connection->events->transportWritable();
  });
}

void Wire::deviceSends(Connection& connection, std::vector<std::uint8_t> bytes) {
  // sent also counts bytes that are still held back.
  if (!connection.deviceOpen || bytes.empty()) return;
  connection.sent += bytes.size();
  if (connection.holding) {
    connection.held.insert(connection.held.end(), bytes.begin(), bytes.end());
    return;
  }
  transmit(at(connections_, connection.id), std::move(bytes));
}

void Wire::deviceHolds(Connection& connection, std::vector<std::uint8_t> bytes,
                       Scheduler::Duration pause) {
  if (!connection.deviceOpen) return;
  connection.sent += bytes.size();
  connection.held.insert(connection.held.end(), bytes.begin(), bytes.end());
  // A hold already running keeps its own pause, and these bytes just join it.
  if (connection.holding) return;
  connection.holding = true;
  auto shared = at(connections_, connection.id);
  scheduler_.after(pause, Side::device, [this, shared] {
    shared->holding = false;
    // All held bytes, including those deviceSends queued meanwhile, go out as one transmission.
    if (shared->deviceOpen) transmit(shared, std::exchange(shared->held, {}));
  });
}

void Wire::transmit(const std::shared_ptr<Connection>& connection,
                    std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // The bytes land after one latency. An end, or a reset that got there first, drops them.
  scheduler_.after(traits_.latency, Side::device, [this, connection, bytes = std::move(bytes)] {
    if (connection->state == Connection::State::ended || connection->resetArrived) return;
    connection->arrived.insert(connection->arrived.end(), bytes.begin(), bytes.end());
    connection->arrivedTotal += bytes.size();
    oracle_.bytesArrived(connection->id, connection->arrivedTotal);
    scheduleDelivery(connection);
  });
}

void Wire::deviceCloses(Connection& connection, bool reset) {
  // The device side stops at once; the channel hears of it one latency later.
  if (!connection.deviceOpen) return;
  connection.deviceOpen = false;
  oracle_.note([&] {
    return std::string("device: ") + (reset ? "resets" : "closes") + " c" +
           std::to_string(connection.id);
  });
  auto shared = at(connections_, connection.id);
  scheduler_.after(traits_.latency, Side::device, [this, shared, reset] {
    if (shared->state == Connection::State::ended) return;
    if (reset) {
      shared->resetArrived = true;
      // A reset discards what arrived but was not delivered. resetArrived also drops any
      // transmission still on its way.
      shared->arrived.clear();
      oracle_.arrivedDropped(shared->id);
    }
    // After an orderly close, bytes still in arrived are delivered before the end is reported.
    shared->endArrived = true;
    scheduleDelivery(shared);
  });
}

void Wire::scheduleDelivery(const std::shared_ptr<Connection>& connection) {
  // Folds into a delivery that is already pending, so one loop event serves many arrivals.
  if (connection->deliveryPending) return;
  connection->deliveryPending = true;
  scheduler_.after(Scheduler::Duration(0), Side::loop, [this, connection] {
    connection->deliveryPending = false;
    deliver(connection);
  });
}

void Wire::deliver(const std::shared_ptr<Connection>& connection) {
  // Nothing reaches a channel whose connection is not up or whose transport is gone. The bytes
  // wait in arrived.
  if (!connection->events || connection->state != Connection::State::up) return;
  if (!connection->arrived.empty()) {
    std::size_t count = connection->arrived.size();
    // For example, with 10 bytes waiting and a cut drawn, count is 1 plus a draw below 10, and the
    // rest waits for the next event.
    if (count > 1 && choose_.chance(traits_.cutDeliveryPercent)) count = 1 + choose_.below(count);
    std::vector<std::uint8_t> piece(
        connection->arrived.begin(),
        connection->arrived.begin() + static_cast<std::ptrdiff_t>(count));
    connection->arrived.erase(connection->arrived.begin(),
                              connection->arrived.begin() + static_cast<std::ptrdiff_t>(count));
    connection->delivered += count;
    oracle_.bytesDelivered(connection->id, connection->delivered);
    connection->events->transportReceived(piece);
    // Another event follows for the rest or for the end. The close is therefore reported only
    // after the last byte, and never in the same event.
    if (!connection->arrived.empty() || connection->endArrived) scheduleDelivery(connection);
    return;
  }
  if (connection->endArrived) {
    // ended is set before the callback, so a close() made from inside it returns at once.
    ended(*connection);
    // An empty error_code reports an orderly close.
    connection->events->transportClosed(connection->resetArrived
                                            ? std::error_code(ECONNRESET, std::system_category())
                                            : std::error_code());
  }
}

std::vector<std::uint8_t> Wire::takeArrived(Connection& connection) {
  // Takes everything that arrived and counts it as delivered. A delivery event still pending then
  // finds nothing and can only report an end.
  if (connection.state != Connection::State::up || connection.arrived.empty()) return {};
  auto bytes = std::exchange(connection.arrived, {});
  connection.delivered += bytes.size();
  oracle_.bytesDelivered(connection.id, connection.delivered);
  return bytes;
}

void Wire::ended(Connection& connection) {
  connection.state = Connection::State::ended;
  oracle_.connectionEnded(connection.object, connection.id);
}

void Wire::close(Connection& connection) {
  // A second close does nothing.
  if (connection.state == Connection::State::ended) return;
  ended(connection);
  auto shared = at(connections_, connection.id);
  // The device learns of the close one latency later, and only if it has not already closed
  // itself.
  scheduler_.after(traits_.latency, Side::device, [this, shared] {
    if (!shared->deviceOpen) return;
    shared->deviceOpen = false;
    device_->channelClosed(*shared);
  });
}

void Wire::transportGone(Connection& connection) {
  close(connection);
  // Cleared after the close, so no scheduled event calls into the transport that is going away.
  connection.events = nullptr;
}

}  // namespace tvq::sim
