#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "simulation/scheduler.h"

namespace tvq::sim {

// What the channel owes the app, checked against everything that happened on
// the simulated wire: it is told each event as it happens and reports the
// first broken rule at once, with the events that led to it.
class Oracle {
 public:
  using Time = Scheduler::Time;

  // Frames of these answer types reach the delegate with their text.
  static bool delegateSees(std::uint8_t answerType);
  // A frame's name may be padded with this, up to any length.
  static constexpr char kPadding = '.';
  // The update: announced (111), the device asks for the file (112), the file
  // is uploaded and announced as sent (113), the device's verdict (114).
  static constexpr std::uint8_t kUpdateFileAsked = 112, kUpdateVerdict = 114;
  static bool isUpdateRequest(std::uint8_t type) { return type == 111 || type == 113; }
  enum class UploadEnd { completed, empty, failed };
  // The body that names a device frame, and back.
  static std::string frameToken(std::uint64_t frame);
  static std::optional<std::uint64_t> tokenFrame(std::span<const std::uint8_t> text);
  static std::string requestToken(std::uint64_t request);
  static std::optional<std::uint64_t> tokenRequest(std::span<const std::uint8_t> text);

  // Keeps the last `traceLines` events when tracing (0: no tracing).
  Oracle(const Scheduler& scheduler, std::chrono::milliseconds deadline, std::size_t traceLines)
      : scheduler_(scheduler), deadline_(deadline), traceLines_(traceLines) {}

  // --- the app
  std::uint64_t requestMade(int object, std::uint8_t answerType);
  void handlerCalled(std::uint64_t request, std::error_code error,
                     std::span<const std::uint8_t> body);
  void delegateCalled(int object, std::uint8_t answerType, const std::string& text);
  void delegateOfDeadObject(int object);
  // deinit() or destruction: what waits ends with `cancelled`.
  void appEnded(int object);
  // The app's thread does something else until then: its loop runs nothing.
  void appBusy(Time until);
  // An update asked for with its handler, whose file goes to `remotePath`.
  std::uint64_t updateStarted(int object, const std::string& remotePath);
  void updateEnded(std::uint64_t update, std::error_code error, int code);
  void delegateProgress(int object, float progress);
  void delegateVerdict(int object, int code);
  void delegateUploadFailed(int object);

  // --- the file server
  void uploadQueued(int object, const std::string& remotePath);
  void uploadProgress(int object, float progress);
  void uploadEnded(int object, UploadEnd end);

  // --- the wire, channel to device
  void connectionStarted(int object, int connection);
  void connectionUp(int object, int connection);
  void connectRefused(int object, int connection);
  // The connection ended as the channel sees it: an event, or its own close().
  void connectionEnded(int object, int connection);
  void writeOnConnectionNotUp(int connection);
  // A write took these bytes; returns the moment's mark for the device.
  std::uint64_t bytesAccepted(int connection, std::uint64_t from, std::uint64_t to);
  // A write took the first byte of a request frame, with the device's stream
  // read up to `delivered`; then the last byte of the frame of the request
  // that `payload` names.
  void requestFrameBegan(int connection, std::uint64_t delivered);
  void requestFrameTaken(int connection, std::span<const std::uint8_t> payload);
  // The same for one of the update's requests, which name nothing.
  void updateFrameTaken(int connection, std::uint8_t type);
  // The device read a whole request frame whose first byte was taken at
  // `acceptedMark`, when the channel had read `deliveredThen` bytes.
  void requestReceived(int connection, std::span<const std::uint8_t> payload,
                       std::uint64_t acceptedMark, std::uint64_t deliveredThen);

  // --- the wire, device to channel
  // A frame the device sends, at stream position `start`, numbered nextFrameId().
  // An unreadable one is a header whose length no frame has: it ends with the header.
  std::uint64_t nextFrameId() const { return frames_.size(); }
  std::uint64_t frameSent(int connection, std::uint8_t type, std::uint64_t start, std::uint64_t end,
                          std::optional<std::uint64_t> answers, bool unreadable = false,
                          std::optional<std::uint8_t> code = std::nullopt);
  void bytesArrived(int connection, std::uint64_t to);
  void bytesDelivered(int connection, std::uint64_t to);
  // A reset: what arrived and was not read yet is gone.
  void arrivedDropped(int connection);
  // A write left bytes behind for want of room in the device's window; the device read, or a
  // write took bytes again.
  void windowClosed(int connection);
  void windowOpened(int connection);

  // After every step of the world: what must have happened by now has.
  void stepEnded();
  // When the world is over: every request ended, nothing left behind.
  void finish(long liveTransports, long liveTimers, long liveHandlers, long liveUploads);

  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const std::deque<std::string>& trace() const { return trace_; }
  void note(const std::function<std::string()>& line);

  std::uint64_t requests() const { return requests_.size(); }
  std::uint64_t answered() const { return answered_; }
  std::uint64_t errors() const { return errors_; }
  // The documented limits, met and counted apart.
  std::uint64_t unaskedTakenAsAnswer() const { return unaskedTaken_; }
  std::uint64_t lateTakenByNext() const { return lateTaken_; }

 private:
  // How far past its moment the channel may act. Virtual time is exact and
  // the channel needs none of this; it spares a clock that rounds to the millisecond.
  static constexpr std::chrono::microseconds kLateSlack{1000};
  // A frame begun must be complete within this time, or the connection ends.
  static constexpr std::chrono::seconds kFrameTime{2};

  struct Mark {
    int connection = -1;
    std::uint64_t delivered = 0;
  };
  struct Request {
    int object = 0;
    std::uint8_t answerType = 0;
    Time madeAt;
    std::uint64_t madeMark = 0;
    // It cannot have gone out before: made then, or another of its type held it back.
    Time earliestWrite;
    // No frame before this can be its answer: it was in the channel already.
    Mark notBefore;
    // Where the stream stood when its first byte went out: a frame of its
    // type that begins there or later and arrives before its deadline is its answer.
    std::optional<Mark> firstByte;
    bool received = false;
    std::optional<std::uint64_t> ownAnswer;
    bool ended = false;
    std::uint64_t endMark = 0;
    Time endAt;
    std::error_code error;
    bool answeredByOther = false;
    // When the writes took its frame's first and last byte, on `writtenOn`;
    // only a frame that begins from `began` on can be its answer.
    std::optional<Time> beganAt, sentAt;
    int writtenOn = -1;
    std::optional<Mark> began;
  };
  // The requests of one object and answer type: they go out one at a time, in
  // the order made, each as soon as the one before is done with.
  struct Lane {
    std::deque<std::uint64_t> open;
    // Since when the type is free, as far as the ended requests go; unknown
    // while the last one given up may still have its frame half out.
    std::optional<Time> freeAt = Time{};
    // The one given up whose frame may be half out, and the connection.
    std::optional<std::uint64_t> awaitingSent;
    int owedOn = -1;
  };
  struct Frame {
    int connection = 0;
    std::uint8_t type = 0;
    std::uint64_t start = 0, end = 0;
    std::optional<std::uint64_t> answers;
    bool unreadable = false;
    // The verdict that a frame of the update's verdict carries.
    std::optional<std::uint8_t> code;
    std::uint64_t firstArrivedMark = 0;
    Time firstArrivedAt;
    std::uint64_t arrivedMark = 0;
    Time arrivedAt;
    Time firstDeliveredAt;
    bool delivered = false;
    std::uint64_t deliveredMark = 0;
    int delegateSaw = 0;
    std::optional<std::uint64_t> takenBy;
  };
  struct Connection {
    int object = 0;
    bool up = false;
    bool ended = false;
    bool refused = false;
    std::uint64_t endMark = 0;
    std::uint64_t delivered = 0;
    std::uint64_t arrived = 0;
    // Since when the channel's writes found no room, as far as it knows.
    std::optional<Time> windowClosedSince;
    Time upAt;
    // A write took part of a request frame, not the whole of it yet.
    bool frameHalfTaken = false;
    Time halfTakenAt;
    std::uint64_t halfTakenDelivered = 0;
    // Since when the channel's reader has had a frame begun and not complete,
    // and the spells in which it had, in order: the channel may settle nothing
    // that falls due in such a spell until the spell ends.
    std::optional<Time> midFrameSince;
    std::vector<std::pair<Time, Time>> midFrameSpells;
    std::size_t nextFirstDelivered = 0;
    // Frames not yet wholly arrived / delivered, in stream order.
    std::size_t nextToArrive = 0;
    std::size_t nextToDeliver = 0;
    std::size_t nextFirstByte = 0;
    std::vector<std::uint64_t> frames;
  };
  struct Object {
    int connection = -1;
    std::uint64_t endedMark = 0;
    bool everEnded = false;
    std::uint64_t lastEndOfConnection = 0;
    // When a connection of it ended whose window had stayed shut for a whole deadline.
    std::uint64_t lastStalledEnd = 0;
    std::map<std::uint8_t, Lane> lanes;
    std::size_t open = 0;
    // The update: where its file goes, once one was started; what the
    // channel owes for what happened in this step (uploads for the device's
    // asks, progress and verdicts and failures for the delegate); verdicts
    // read and failed uploads that an update's handler may end with.
    std::optional<std::string> updatePath;
    long uploadsOwed = 0;
    std::deque<float> progressOwed;
    std::deque<int> verdictsOwed;
    long failuresOwed = 0;
    std::vector<int> verdicts;
    long failedUploads = 0;
    // The update's answers read that could not be: an update may end so.
    long unreadableUpdateAnswers = 0;
    long completedUploads = 0, fileSentWritten = 0;
  };
  struct Update {
    int object = 0;
    Time startedAt;
    std::uint64_t startMark = 0;
    bool ended = false;
  };

  std::uint64_t mark() { return ++mark_; }
  void fail(const std::string& what);
  Object& object(int id);
  Mark markOf(int object) const;
  void checkAnswer(std::uint64_t id, Request& request, std::span<const std::uint8_t> body);
  void checkUnreadable(std::uint64_t id, Request& request);
  // The request took this frame as its answer: was it its to take?
  void checkTaken(std::uint64_t id, Request& request, std::uint64_t frameId);
  void checkError(std::uint64_t id, Request& request);
  void freeSameType(const Request& ended);
  bool owedSlotTakenBefore(const Frame& frame, const Request& owner) const;
  void laneEnded(std::uint64_t id, const Request& request);
  // A request frame, of request `id` or of the update, went out whole on `connection`.
  void laneFrameTaken(int connection, std::optional<std::uint64_t> id);
  void checkUpdateOwed(Object& owner, bool cutShort);
  // The first moment from `when` on at which the app's loop was not busy.
  Time loopFree(Time when) const;
  // The first moment from `when` on at which the channel on `connection` could
  // act: its loop free, no frame half read. Unknown while a frame is.
  std::optional<Time> channelFree(const Connection& connection, Time when) const;
  // By when the oldest open request of a lane must have ended, if that is known yet.
  std::optional<Time> dueBy(const Object& owner, const Lane& lane) const;
  void checkLate();

  const Scheduler& scheduler_;
  const std::chrono::milliseconds deadline_;
  const std::size_t traceLines_;
  std::uint64_t mark_ = 0;
  std::uint64_t stepMark_ = 0;
  std::vector<Request> requests_;
  // Every request before it has ended.
  std::size_t firstOpen_ = 0;
  std::vector<Frame> frames_;
  std::vector<Connection> connections_;
  std::vector<Object> objects_;
  std::vector<Update> updates_;
  std::vector<std::uint64_t> owedToDelegate_;
  // The app's busy spells, in order, none overlapping.
  std::vector<std::pair<Time, Time>> busy_;
  std::uint64_t answered_ = 0, errors_ = 0, unaskedTaken_ = 0, lateTaken_ = 0;
  std::string failure_;
  std::deque<std::string> trace_;
};

}  // namespace tvq::sim
