#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "TVQSocketCommand/transport.h"
#include "simulation/chooser.h"
#include "simulation/oracle.h"
#include "simulation/scheduler.h"

namespace tvq::sim {

class Device;

// How the simulated network behaves in one world.
struct WireTraits {
  Scheduler::Duration latency{200};
  // Bytes the device's side holds that it has not read yet.
  std::size_t window = 4096;
  // A write may take less than there is room for.
  unsigned partialWritePercent = 0;
  // What arrived reaches the channel in pieces of any size, not at once.
  unsigned cutDeliveryPercent = 0;
};

// One TCP connection as both ends see it.
struct Connection {
  int id = 0;
  int object = 0;
  enum class State { connecting, up, ended } state = State::connecting;
  // The device's view: it learns of the channel's close one latency later.
  bool deviceOpen = true;
  // Channel to device: taken by writes, not yet read by the device.
  std::size_t unread = 0;
  std::uint64_t accepted = 0;
  // Of `accepted`, what reached the device's side, and so was acknowledged.
  std::uint64_t acknowledged = 0;
  // The request frame that writes are taking, as far as they took it.
  std::vector<std::uint8_t> takenFrame;
  bool deviceReading = true;
  // What the device received, waiting for it to read (while it does not).
  struct Chunk {
    std::vector<std::uint8_t> bytes;
    // When the write took it, and how much of the device's stream the channel had read then.
    std::uint64_t mark;
    std::uint64_t delivered;
  };
  std::vector<Chunk> inbox;
  // Device to channel: `sent` counts what the device wrote or holds back.
  std::uint64_t sent = 0;
  std::vector<std::uint8_t> held;
  bool holding = false;
  std::uint64_t arrivedTotal = 0;
  std::uint64_t delivered = 0;
  std::vector<std::uint8_t> arrived;
  bool endArrived = false;
  bool resetArrived = false;
  bool deliveryPending = false;
  bool wantsWritable = false;
  bool writablePending = false;
  // Cleared when the transport goes: nothing is delivered to its channel after that.
  command::TransportEvents* events = nullptr;
};

// The simulated network between the channel's transports and the device.
class Wire {
 public:
  Wire(Scheduler& scheduler, Chooser& choose, Oracle& oracle, WireTraits traits)
      : scheduler_(scheduler), choose_(choose), oracle_(oracle), traits_(traits) {}
  void setDevice(Device& device) { device_ = &device; }

  // The factory that an object of the app hands its channel.
  command::TransportFactory factoryFor(int object);
  long liveTransports() const { return *live_; }

  // --- the device's side
  // Bytes go out in the order given: while some are held back, later ones wait behind them.
  void deviceSends(Connection& connection, std::vector<std::uint8_t> bytes);
  void deviceHolds(Connection& connection, std::vector<std::uint8_t> bytes,
                   Scheduler::Duration pause);
  // An orderly close (`reset` false) or a reset, which drops what was not read yet.
  void deviceCloses(Connection& connection, bool reset);
  void deviceStopsReading(Connection& connection) { connection.deviceReading = false; }
  void deviceResumesReading(Connection& connection);
  // The device is gone (power cut, out of range) without a word: what is
  // written to it is taken and never acknowledged, and nothing more comes from it.
  void deviceVanishes(Connection& connection);

  // --- the transport's side
  std::shared_ptr<Connection> connect(int object, command::TransportEvents& events);
  std::size_t write(Connection& connection, std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> takeArrived(Connection& connection);
  void close(Connection& connection);
  void transportGone(Connection& connection);

  Scheduler& scheduler() { return scheduler_; }
  Chooser& choose() { return choose_; }

 private:
  void scheduleDelivery(const std::shared_ptr<Connection>& connection);
  void deliver(const std::shared_ptr<Connection>& connection);
  void transmit(const std::shared_ptr<Connection>& connection, std::vector<std::uint8_t> bytes);
  void scheduleWritable(const std::shared_ptr<Connection>& connection, Scheduler::Duration after);
  void deviceReads(Connection& connection);
  void followRequestFrames(Connection& connection, std::span<const std::uint8_t> taken);
  void ended(Connection& connection);

  Scheduler& scheduler_;
  Chooser& choose_;
  Oracle& oracle_;
  const WireTraits traits_;
  Device* device_ = nullptr;
  int nextConnection_ = 0;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::shared_ptr<long> live_ = std::make_shared<long>(0);
};

}  // namespace tvq::sim
