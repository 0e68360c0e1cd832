#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "simulation/chooser.h"
#include "simulation/oracle.h"
#include "simulation/wire.h"

namespace tvq::sim {

// How the simulated device behaves in one world; each is a chance in percent.
struct DeviceTraits {
  std::chrono::milliseconds deadline{100};
  // How an answer is timed, by weight: on time, late but within the owed
  // window, later than twice the deadline, never.
  unsigned onTime = 80, lateOwed = 8, lateBeyond = 4, never = 8;
  // Stray bytes before an answer; some are whole headers that no frame has.
  unsigned strayBytes = 0;
  // A body at, just under or just over the largest a frame may have.
  unsigned bodyAtBound = 0;
  // Before an answer, the device asks for the update file, unasked.
  unsigned askForUpdateFile = 0;
  unsigned unaskedSameType = 0;
  unsigned unaskedOtherType = 0;
  // The answer comes in two writes, a little apart; or stops halfway for longer
  // than a frame may take.
  unsigned split = 0;
  unsigned stall = 0;
  unsigned endMarker = 50;
  // The connection ends: on reading a request, halfway through an answer, right after one.
  unsigned dropBefore = 0, dropDuring = 0, dropAfter = 0;
  unsigned resetNotClose = 50;
  // The device stops reading for a while.
  unsigned stopReading = 0;
  unsigned refuseConnect = 0;
  // The device vanishes on reading a request, and so does every request after
  // it on that connection; drawn from a stream of its own (vanishSeed).
  unsigned vanish = 0;
  std::uint64_t vanishSeed = 0;
};

// The device's command service: reads request frames and answers each as its
// world says. Its answers carry the frame's own number, so the oracle knows
// which frame reached which handler.
class Device {
 public:
  Device(Wire& wire, Oracle& oracle, DeviceTraits traits)
      : wire_(wire), oracle_(oracle), traits_(traits) {}

  bool acceptsConnection(Connection& connection);
  void received(Connection& connection, std::span<const std::uint8_t> bytes, std::uint64_t mark,
                std::uint64_t delivered);
  void channelClosed(Connection& connection);

 private:
  struct Reader {
    std::vector<std::uint8_t> buffer;
    std::uint64_t firstMark = 0;
    std::uint64_t firstDelivered = 0;
  };

  // `request` names the app's request; the update's requests have no name.
  void requestRead(Connection& connection, std::uint8_t type, std::optional<std::uint64_t> request);
  void answer(Connection& connection, std::uint8_t answerType,
              std::optional<std::uint64_t> request);
  std::vector<std::uint8_t> frame(Connection& connection, std::uint8_t type,
                                  std::optional<std::uint64_t> answers, std::uint64_t at);
  void addStray(Connection& connection, std::vector<std::uint8_t>& bytes);
  void addBogusHeader(Connection& connection, std::vector<std::uint8_t>& bytes);
  Scheduler::Duration answerDelay();
  void maybeDrop(Connection& connection, unsigned percent);

  Wire& wire_;
  Oracle& oracle_;
  const DeviceTraits traits_;
  std::map<int, Reader> readers_;
  Chooser vanishing_{traits_.vanishSeed};
};

}  // namespace tvq::sim
