#include "simulation/device.h"

#include <memory>

#include "TVQSocketCommand/request_frame.h"
#include "simulation/frame_bytes.h"

namespace tvq::sim {
namespace {

using Side = Scheduler::Side;
using std::chrono::microseconds;

// The answer types that the app's requests ask for, and others the device sends unasked.
constexpr std::uint8_t kAnswerTypes[] = {2, 18, 28, 42};
// The largest body a frame may announce, as the library documents it
// (TVQErrc::malformedAnswer). Kept apart from the reader's own bound, so that a
// bound moved by mistake shows.
constexpr std::uint32_t kLargestBody = 64 * 1024;

void appendHeader(std::vector<std::uint8_t>& bytes, std::uint8_t type, std::uint32_t length) {
  bytes.push_back(command::kFrameHead);
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<std::uint8_t>(length >> shift));
  }
  bytes.push_back(type);
}

// Any byte but the head byte: it begins no frame.
std::uint8_t strayByte(Chooser& choose) {
  const auto byte = static_cast<std::uint8_t>(choose.below(255));
  return byte == command::kFrameHead ? 0 : byte;
}

}  // namespace

bool Device::acceptsConnection(Connection& connection) {
  if (wire_.choose().chance(traits_.refuseConnect)) {
    oracle_.note([&] { return "device: refuses c" + std::to_string(connection.id); });
    return false;
  }
  return true;
}

void Device::channelClosed(Connection& connection) { readers_.erase(connection.id); }

void Device::received(Connection& connection, std::span<const std::uint8_t> bytes,
                      std::uint64_t mark, std::uint64_t delivered) {
  Reader& reader = readers_[connection.id];
  for (const std::uint8_t byte : bytes) {
    if (reader.buffer.empty()) {
      // The channel writes whole frames only: anything else is its fault.
      if (byte != command::kFrameHead) {
        oracle_.note([] { return "device: a request frame began with another byte"; });
      }
      reader.firstMark = mark;
      reader.firstDelivered = delivered;
    }
    reader.buffer.push_back(byte);
    if (reader.buffer.size() < command::kHeaderSize) continue;
    const std::uint32_t length = littleEndian32(reader.buffer.data() + 1);
    if (reader.buffer.size() < command::kHeaderSize + length + 1) continue;
    const std::span<const std::uint8_t> payload(reader.buffer.data() + command::kHeaderSize,
                                                length);
    const std::uint8_t type = reader.buffer[5];
    // The update's requests carry nothing to name them: the oracle follows
    // the update by its upload and its answers.
    const bool update = Oracle::isUpdateRequest(type) && payload.empty();
    if (!update) {
      oracle_.requestReceived(connection.id, payload, reader.firstMark, reader.firstDelivered);
    }
    const auto request = Oracle::tokenRequest(payload);
    reader.buffer.clear();
    if (request || update) requestRead(connection, type, request);
    if (!connection.deviceOpen) return;
  }
}

void Device::requestRead(Connection& connection, std::uint8_t type,
                         std::optional<std::uint64_t> request) {
  Chooser& choose = wire_.choose();
  const auto answerType = static_cast<std::uint8_t>(type + 1);
  maybeDrop(connection, traits_.dropBefore);
  if (!connection.deviceOpen) return;
  if (traits_.vanish > 0 && vanishing_.chance(traits_.vanish)) {
    wire_.deviceVanishes(connection);
    return;
  }
  if (choose.chance(traits_.unaskedSameType)) {
    // Sent at the moment the request arrives: crosses it on the wire.
    wire_.deviceSends(connection, frame(connection, answerType, std::nullopt, connection.sent));
  }
  if (choose.chance(traits_.stopReading)) {
    wire_.deviceStopsReading(connection);
    const auto pause = microseconds(choose.between(0, 3 * traits_.deadline.count() * 1000));
    wire_.scheduler().after(pause, Side::device, [this, shared = &connection] {
      if (shared->deviceOpen) wire_.deviceResumesReading(*shared);
    });
  }
  const auto delay = answerDelay();
  if (delay < Scheduler::Duration::zero()) {
    oracle_.note([&] {
      return "device: will never answer " +
             (request ? "r" + std::to_string(*request) : "request " + std::to_string(type));
    });
    return;
  }
  // The connection outlives this event only through the wire; find it by id then.
  wire_.scheduler().after(delay, Side::device, [this, &connection, answerType, request] {
    if (connection.deviceOpen) answer(connection, answerType, request);
  });
}

void Device::answer(Connection& connection, std::uint8_t answerType,
                    std::optional<std::uint64_t> request) {
  Chooser& choose = wire_.choose();
  std::vector<std::uint8_t> bytes;
  if (choose.chance(traits_.strayBytes)) addStray(connection, bytes);
  if (choose.chance(traits_.unaskedOtherType)) {
    const std::uint8_t other = kAnswerTypes[choose.below(std::size(kAnswerTypes))];
    if (other != answerType) {
      auto unasked = frame(connection, other, std::nullopt, connection.sent + bytes.size());
      bytes.insert(bytes.end(), unasked.begin(), unasked.end());
    }
  }
  // Only beside the app's answers: beside the update's own, asks could follow
  // uploads for ever.
  if (request && choose.chance(traits_.askForUpdateFile)) {
    auto unasked =
        frame(connection, Oracle::kUpdateFileAsked, std::nullopt, connection.sent + bytes.size());
    bytes.insert(bytes.end(), unasked.begin(), unasked.end());
  }
  auto own = frame(connection, answerType, request, connection.sent + bytes.size());
  bytes.insert(bytes.end(), own.begin(), own.end());
  if (choose.chance(traits_.dropDuring)) {
    bytes.resize(choose.below(bytes.size()));
    wire_.deviceSends(connection, std::move(bytes));
    wire_.deviceCloses(connection, choose.chance(traits_.resetNotClose));
    return;
  }
  const bool stall = choose.chance(traits_.stall);
  if (stall || choose.chance(traits_.split)) {
    const std::size_t cut = choose.below(bytes.size());
    std::vector<std::uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end());
    bytes.resize(cut);
    wire_.deviceSends(connection, std::move(bytes));
    // Past the two seconds a frame may take, or well within them.
    const auto pause = stall ? microseconds(choose.between(2'000'000, 3'000'000))
                             : microseconds(choose.between(0, 50'000));
    wire_.deviceHolds(connection, std::move(rest), pause);
  } else {
    wire_.deviceSends(connection, std::move(bytes));
  }
  maybeDrop(connection, traits_.dropAfter);
}

void Device::maybeDrop(Connection& connection, unsigned percent) {
  Chooser& choose = wire_.choose();
  if (choose.chance(percent)) wire_.deviceCloses(connection, choose.chance(traits_.resetNotClose));
}

Scheduler::Duration Device::answerDelay() {
  Chooser& choose = wire_.choose();
  const std::int64_t d = traits_.deadline.count() * 1000;
  const unsigned total = traits_.onTime + traits_.lateOwed + traits_.lateBeyond + traits_.never;
  auto pick = choose.below(total);
  if (pick < traits_.onTime) return microseconds(choose.between(0, d * 9 / 10));
  pick -= traits_.onTime;
  if (pick < traits_.lateOwed) return microseconds(choose.between(d * 11 / 10, d * 19 / 10));
  pick -= traits_.lateOwed;
  if (pick < traits_.lateBeyond) return microseconds(choose.between(d * 21 / 10, d * 3));
  return microseconds(-1);
}

// Stray bytes between frames, now and then with a whole header in them: one
// whose length no frame has (the reader takes it as an answer that cannot be
// read), or one of a type that is all header. None leaves a frame begun.
void Device::addStray(Connection& connection, std::vector<std::uint8_t>& bytes) {
  Chooser& choose = wire_.choose();
  const std::size_t count = 1 + choose.below(std::size_t{8});
  for (std::size_t i = 0; i < count; ++i) {
    if (choose.chance(20)) {
      addBogusHeader(connection, bytes);
    } else {
      bytes.push_back(strayByte(choose));
    }
  }
}

void Device::addBogusHeader(Connection& connection, std::vector<std::uint8_t>& bytes) {
  // Lengths out of range, of which no byte is the head byte.
  static constexpr std::uint32_t kBadLengths[] = {0xFFFFFFFF, 0x80000000, 0x7FFFFFFF,
                                                  kLargestBody + 1};
  static constexpr std::uint8_t kTypes[] = {2, 18, 28, 42, 50, 101, 116, 118};
  Chooser& choose = wire_.choose();
  const std::uint8_t type = kTypes[choose.below(std::size(kTypes))];
  const bool headerOnly = type == 101 || type == 116 || type == 118;
  std::uint32_t length = kBadLengths[choose.below(std::size(kBadLengths))];
  if (headerOnly) {
    // Its length is never looked at.
    length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | strayByte(choose);
  }
  const std::uint64_t at = connection.sent + bytes.size();
  appendHeader(bytes, type, length);
  oracle_.frameSent(connection.id, type, at, at + command::kHeaderSize, std::nullopt, !headerOnly);
}

std::vector<std::uint8_t> Device::frame(Connection& connection, std::uint8_t type,
                                        std::optional<std::uint64_t> answers, std::uint64_t at) {
  // The body names the frame; padded, it reaches the largest body a frame may
  // have, or one byte past it: then the reader may take only the header.
  std::string body = Oracle::frameToken(oracle_.nextFrameId());
  std::optional<std::uint8_t> code;
  if (type == Oracle::kUpdateVerdict) {
    // The device's verdict on the file: one byte, which the app gets.
    code = static_cast<std::uint8_t>(wire_.choose().below(256));
    body.assign(1, static_cast<char>(*code));
  } else if (wire_.choose().chance(traits_.bodyAtBound)) {
    body.resize(kLargestBody - 1 + wire_.choose().below(std::size_t{3}), Oracle::kPadding);
  }
  const auto length = static_cast<std::uint32_t>(body.size());
  std::vector<std::uint8_t> bytes;
  appendHeader(bytes, type, length);
  bytes.insert(bytes.end(), body.begin(), body.end());
  const bool unreadable = length > kLargestBody;
  oracle_.frameSent(connection.id, type, at,
                    at + (unreadable ? command::kHeaderSize : bytes.size()), answers, unreadable,
                    code);
  if (wire_.choose().chance(traits_.endMarker)) bytes.push_back(command::kFrameEnd);
  return bytes;
}

}  // namespace tvq::sim
