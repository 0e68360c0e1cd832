#pragma once

#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "completion/request_completion.h"

namespace tvq::command {

// One request of the command channel, from the call that made it to its end.
struct Request {
  // Given by the queue, unique among its requests.
  std::uint64_t id = 0;
  std::uint8_t type = 0;
  // The device answers with the request type plus one.
  std::uint8_t answerType() const { return static_cast<std::uint8_t>(type + 1); }
  std::vector<std::uint8_t> frame;
  // How much of the frame the connection has taken.
  std::size_t sent = 0;
  // Set when it is written: the answer is due by `deadline`.
  std::chrono::steady_clock::time_point deadline;
  // Set when its frame began to go out: only a frame of the device that
  // begins there or later in the stream can be its answer.
  std::optional<std::uint64_t> writtenAt;
  // Once the connection took its frame whole: the bytes it had taken then,
  // counted from the connection's start; 0 before.
  std::uint64_t takenUpTo = 0;
  // The app's handler of this request, if it gave one.
  completion::RequestCompletion completion;
};

// How a request ended. Each request ends exactly once, in one of these ways.
enum class RequestEnd {
  answered,    // the first frame of its answer type written after it came
  unreadable,  // that frame's header announced a length no frame has
  unanswered,  // no answer within the response deadline
  dropped,     // the connection ended while it was written, or could not be made
  cancelled,   // the app called deinit() or let the object go
  refused,     // too many requests were waiting already
  tooLong,     // its payload does not fit in a frame
};

// The life of the channel's requests, kept apart from sockets and clocks:
//
//   waiting   made, not written: another request of its answer type is
//             written, or owes its answer, or the connection is not up yet
//   written   on the wire; it waits for the first frame of its answer type
//             that begins after the write, until its deadline
//   answered  that frame came: the request ends with it
//   given up  its deadline passed: the request ends without an answer, and the
//             answer is owed for one more deadline. The first frame of that
//             type meanwhile is the late answer and ends nothing; no request of
//             the type is written until it came or that time is over.
//
// Nothing in an answer names its request, only its type; so at most one
// request per answer type is written or owed at a time, and requests of
// other types go out at once.
//
// The queue also holds what the connection has not taken yet: the frames of
// the written requests, in the order written, and the rest of a frame that
// had begun to go out when its request ended, which must follow so that the
// stream stays whole.
class RequestQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // Requests waiting, of all types together; one more is refused.
  static constexpr std::size_t kMaxWaiting = 256;

  void setResponseDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }
  std::chrono::milliseconds responseDeadline() const { return deadline_; }

  // Whether a request of this answer type must wait behind one written or owed.
  bool mustWait(std::uint8_t answerType) const;
  // False when the request would wait behind another of its answer type and
  // kMaxWaiting wait so already. The first in line of a free type only waits
  // for the connection, and is always admitted.
  bool admits(std::uint8_t answerType) const;
  void add(Request request);

  // The oldest waiting request whose answer type is free, now written at
  // `now`; null when none may go out.
  Request* writeNext(Clock::time_point now);

  // The bytes that go out next: the rest of the first frame not taken whole.
  std::span<const std::uint8_t> unsentBytes() const;
  bool hasUnsent() const { return !unsentBytes().empty(); }
  // The connection took `count` of unsentBytes(), with the device's stream
  // read up to `streamPosition` and `takenUpTo` bytes taken in all.
  void taken(std::size_t count, std::uint64_t streamPosition, std::uint64_t takenUpTo,
             Clock::time_point now);

  // The written request that a frame of `answerType` beginning at `start`
  // answers, taken out; none when no such request began to go out before it.
  std::optional<Request> takeAnswered(std::uint8_t answerType, std::uint64_t start);
  // Whether a written request past its deadline, taken whole by the
  // connection, has bytes that the device has not acknowledged: it
  // acknowledged `acknowledgedUpTo` bytes of the connection.
  bool hasDueUnacknowledged(Clock::time_point now, std::uint64_t acknowledgedUpTo) const;
  // Whether a frame of `answerType` is the late answer of a request given up;
  // the type is free again then.
  bool takeLateAnswer(std::uint8_t answerType);
  // The written requests whose deadline has passed, taken out, oldest first.
  // Their answers are owed from now on, but for a frame that never began to
  // go out: it never will, and nothing is owed. A frame half out goes out
  // whole, and the answer is owed for one deadline from then.
  std::vector<Request> giveUpDue(Clock::time_point now);
  bool hasDue(Clock::time_point now) const;
  // Whether a deadline passed or an owed answer is no longer waited for.
  bool hasWorkDue(Clock::time_point now) const;
  // Ends what is owed for longer than one deadline; true when a type became free.
  bool forgetOverdue(Clock::time_point now);
  // The next moment at which giveUpDue or forgetOverdue has work.
  std::optional<Clock::time_point> nextDue() const;

  bool hasWaiting() const { return !waiting_.empty(); }
  const std::vector<Request>& written() const { return written_; }

  // The connection ended: the written requests whose frame began to go out
  // leave, oldest first; nothing is owed any more, since a new connection
  // carries no old answers. Those whose frame never began wait again, first
  // in line, and the waiting ones stay for the next connection.
  std::vector<Request> takeWritten();
  // Every request, the written ones first, then the waiting ones in order.
  std::vector<Request> takeAll();

 private:
  std::size_t waitingBehindOthers() const;
  // A written request leaves with its frame half out: the rest goes out still.
  void keepRest(const Request& request);

  struct Owed {
    std::uint8_t answerType;
    Clock::time_point until;
  };

  std::chrono::milliseconds deadline_{10000};
  std::deque<Request> waiting_;
  // At most one per answer type, oldest first.
  std::vector<Request> written_;
  std::vector<Owed> owed_;
  // The rest of a frame whose request ended while it went out.
  struct Rest {
    std::uint8_t answerType;
    std::vector<std::uint8_t> bytes;
    std::size_t sent = 0;
  };
  std::optional<Rest> rest_;
  std::uint64_t nextId_ = 1;
};

}  // namespace tvq::command
