/*
 * Checks a simulated world against the library's rules, fed by reports from the app, the channel
 * and the device as each event happens. Requests, frames, connections, objects and updates are
 * kept in vectors indexed by their ids, and bodies carry tokens such as r3 or f12, so a handler's
 * body or a device read can be traced back to the request or frame it names. Byte positions and
 * event marks place every report in order; stepEnded checks what each step owed the delegate and
 * the file server and which requests are late, and finish checks that everything ended. Only the
 * first broken rule is kept, and the trace stops there.
 */
#include "simulation/oracle.h"

#include <algorithm>

#include "simulation/indexed.h"
#include "tvq/TVQError.h"

namespace tvq::sim {
namespace {

// The number of a token such as f12, padded or not.
std::optional<std::uint64_t> numberAfter(char letter, std::span<const std::uint8_t> text) {
  // A token is the letter and at least one digit, so "f" alone, or "r12" asked for as an f token,
  // names nothing.
  if (text.size() < 2 || text[0] != static_cast<std::uint8_t>(letter)) return std::nullopt;
  // Digits are read from index 1 to at most index 20, so no token has more than twenty; for "f12"
  // the scan stops with end at 3.
  std::size_t end = 1;
  while (end < text.size() && end < 21 && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == 1) return std::nullopt;
  // Everything after the digits must be padding: "f12" padded out to the largest body still names
  // frame 12, while "f12x" names nothing.
  for (std::size_t i = end; i < text.size(); ++i) {
    if (text[i] != Oracle::kPadding) return std::nullopt;
  }
  std::uint64_t value = 0;
  // Decimal, left to right: "f12" gives 1, then 12.
  for (std::size_t i = 1; i < end; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

std::string errorName(std::error_code error) {
  // An empty error_code shows as "none" in the trace.
  return error ? error.message() : std::string("none");
}

// Virtual time as the traces show it: milliseconds since the world began.
std::string timeText(Scheduler::Time when) {
  // Times are counted from one hour past the clock's epoch, where a world's virtual time begins.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch() -
                                                                        std::chrono::hours(1))
                      .count();
  // Shows whole milliseconds and one tenth: 12,345 us gives "t=12.3ms", and the last two digits
  // are dropped.
  return "t=" + std::to_string(us / 1000) + "." + std::to_string(us % 1000 / 100) + "ms";
}

}  // namespace

// Decides which delivered, readable frames bytesDelivered queues in owedToDelegate_, which
// stepEnded then requires the delegate to have seen.
bool Oracle::delegateSees(std::uint8_t answerType) {
  // Device information, angle, playing file: texts the delegate gets whole.
  return answerType == 2 || answerType == 18 || answerType == 28;
}

// The device begins each body with this token, so a body the app hands on names the frame it came
// from.
std::string Oracle::frameToken(std::uint64_t frame) { return "f" + std::to_string(frame); }
std::optional<std::uint64_t> Oracle::tokenFrame(std::span<const std::uint8_t> text) {
  return numberAfter('f', text);
}
// The app's request payloads carry this token; the device and the channel read it back with
// tokenRequest.
std::string Oracle::requestToken(std::uint64_t request) { return "r" + std::to_string(request); }
std::optional<std::uint64_t> Oracle::tokenRequest(std::span<const std::uint8_t> text) {
  return numberAfter('r', text);
}

// The trace ends at the first broken rule: what follows is only the teardown.
void Oracle::note(const std::function<std::string()>& line) {
  // With traceLines_ at zero no trace is kept, and the line is built only when it is kept.
  if (traceLines_ == 0 || failed()) return;
  trace_.push_back(timeText(scheduler_.now()) + " " + line());
  // A rolling window: only the last traceLines_ lines survive.
  if (trace_.size() > traceLines_) trace_.pop_front();
}

void Oracle::fail(const std::string& what) {
  // Later failures are ignored, so failure_ keeps the first.
  if (failed()) return;
  // Noted before failure_ is set, because note writes nothing once failed() holds.
  note([&] { return "BROKEN: " + what; });
  failure_ = what;
}

Oracle::Object& Oracle::object(int id) {
  // Objects are made on first mention: an id past the end grows the vector, and any ids skipped
  // get default entries.
  if (static_cast<std::size_t>(id) >= objects_.size())
    objects_.resize(static_cast<std::size_t>(id) + 1);
  return at(objects_, id);
}

Oracle::Mark Oracle::markOf(int objectId) const {
  // An id the oracle has never seen counts as having no connection.
  const int connection =
      static_cast<std::size_t>(objectId) < objects_.size() ? at(objects_, objectId).connection : -1;
  // An empty Mark stands for no live connection; freeSameType reads it by its negative connection.
  if (connection < 0 || !at(connections_, connection).up || at(connections_, connection).ended)
    return {};
  // The connection and how many of the device's bytes the channel had read on it by now.
  return {connection, at(connections_, connection).delivered};
}

std::uint64_t Oracle::requestMade(int objectId, std::uint8_t answerType) {
  Request request;
  request.object = objectId;
  request.answerType = answerType;
  request.madeAt = scheduler_.now();
  // madeMark orders the request against the app ending its object (handlerCalled, checkError).
  request.madeMark = mark();
  request.earliestWrite = request.madeAt;
  // Frames already read by the channel when the request is made cannot be its answer; checkTaken
  // holds frames against this position.
  request.notBefore = markOf(objectId);
  requests_.push_back(request);
  // The id is the request's index in requests_.
  const std::uint64_t id = requests_.size() - 1;
  Object& owner = object(objectId);
  // Lanes keep their requests in order made; the front one is the one that may be out.
  owner.lanes[answerType].open.push_back(id);
  ++owner.open;
  note([&] {
    return "app: request r" + std::to_string(id) + " (answer type " + std::to_string(answerType) +
           ") on object " + std::to_string(objectId);
  });
  return id;
}

// Another of its type may go out only after this one ended: no frame that was
// in the channel by now can be that one's answer.
void Oracle::freeSameType(const Request& ended) {
  const Mark now = markOf(ended.object);
  // Without a live connection there is no position to move the others to.
  if (now.connection < 0) return;
  while (firstOpen_ < requests_.size() && at(requests_, firstOpen_).ended) ++firstOpen_;
  for (std::size_t i = firstOpen_; i < requests_.size(); ++i) {
    Request& other = at(requests_, i);
    // Only requests of the same object and answer type that the device has not begun to read are
    // held back.
    if (other.ended || other.firstByte || other.object != ended.object ||
        other.answerType != ended.answerType) {
      continue;
    }
    // Moves notBefore up to the channel's present position, or to it on a new connection; it never
    // moves back on the same one.
    if (other.notBefore.connection != now.connection || other.notBefore.delivered < now.delivered) {
      other.notBefore = now;
    }
    // Such a request cannot be written before this one ended, so its deadline counts from then at
    // the earliest.
    other.earliestWrite = std::max(other.earliestWrite, ended.endAt);
  }
}

void Oracle::handlerCalled(std::uint64_t id, std::error_code error,
                           std::span<const std::uint8_t> body) {
  // requestMade only hands out ids below requests_.size().
  if (id >= requests_.size()) return fail("a handler of no request ran");
  Request& request = at(requests_, id);
  note([&] {
    return "app: handler of r" + std::to_string(id) + " ran: error " + errorName(error) +
           (error ? "" : ", body " + std::string(body.begin(), body.end()));
  });
  if (request.ended) return fail("the handler of r" + std::to_string(id) + " ran twice");
  const Object& owner = object(request.object);
  // Applies only to requests made before the end, and to an end in an earlier step, since
  // stepMark_ is taken as each step ends.
  if (owner.everEnded && owner.endedMark > request.madeMark && owner.endedMark < stepMark_ &&
      error != TVQErrc::cancelled) {
    // Ended by the app in an earlier event: only `cancelled` may follow.
    return fail("the handler of r" + std::to_string(id) + " ran with " + errorName(error) +
                " after the app had ended its object");
  }
  request.ended = true;
  request.endMark = mark();
  request.endAt = scheduler_.now();
  request.error = error;
  // Lets the lane's next request count its deadline from now.
  laneEnded(id, request);
  if (!error) {
    ++answered_;
    checkAnswer(id, request, body);
  } else {
    ++errors_;
    checkError(id, request);
  }
  // Every other ending moves the waiting requests of the same type behind this one.
  if (error != TVQErrc::cancelled && error != TVQErrc::tooManyRequests) freeSameType(request);
}

void Oracle::checkAnswer(std::uint64_t id, Request& request, std::span<const std::uint8_t> body) {
  const auto frameId = tokenFrame(body);
  // The body must name a frame that exists and whose length could be read; an unreadable frame
  // never gives a body.
  if (!frameId || *frameId >= frames_.size() || at(frames_, *frameId).unreadable) {
    return fail("r" + std::to_string(id) + " got a body that no frame of the device had");
  }
  checkTaken(id, request, *frameId);
}

// An answer that cannot be read names nothing, but it can only be the first
// frame of the request's type that began after the request's frame did (no
// late answer of the type is owed while a request of it is out).
void Oracle::checkUnreadable(std::uint64_t id, Request& request) {
  const std::string who = "r" + std::to_string(id) + " ended with " + errorName(request.error);
  const Object& owner = object(request.object);
  // Set by requestFrameTaken once the request's frame went out whole.
  std::optional<Mark> began = request.began;
  if (!began && owner.connection >= 0 && at(connections_, owner.connection).frameHalfTaken) {
    // Its frame is half out still.
    began = Mark{owner.connection, at(connections_, owner.connection).halfTakenDelivered};
  }
  if (!began) return fail(who + " before its frame began to go out");
  // Frames are listed in the order sent, so the first match is the earliest after the request.
  for (const std::uint64_t frameId : at(connections_, began->connection).frames) {
    const Frame& frame = at(frames_, frameId);
    // Skips frames of other types and frames that began before the request's frame.
    if (frame.type != request.answerType || frame.start < began->delivered) continue;
    // The earliest candidate is not yet read whole, so no frame explains the error; the scan ends
    // and the request fails below.
    if (!frame.delivered) break;
    if (!frame.unreadable) {
      return fail(who + ", though the first frame of its type after it, f" +
                  std::to_string(frameId) + ", could be read");
    }
    // The unreadable frame is taken as this request's answer, so no other request may claim it.
    return checkTaken(id, request, frameId);
  }
  fail(who + ", though no frame of its type came after it");
}

void Oracle::checkTaken(std::uint64_t id, Request& request, std::uint64_t frameId) {
  const std::string who = "r" + std::to_string(id);
  Frame& frame = at(frames_, frameId);
  const std::string what = who + " got f" + std::to_string(frameId);
  // Checked in this order: a frame of another type or not yet read whole is never an answer.
  if (frame.type != request.answerType) return fail(what + ", a frame of another type");
  if (!frame.delivered) return fail(what + " before that frame was read whole");
  if (frame.takenBy) {
    return fail(what + ", which r" + std::to_string(*frame.takenBy) + " had got already");
  }
  // Claimed before the remaining checks, so a second request naming the frame fails at the line
  // above.
  frame.takenBy = id;
  if (frame.answers == id) return;
  // Kept for later: a frame owed to this request is then taken as an extra (below).
  request.answeredByOther = true;
  // A frame that began before notBefore on the same connection was in the channel before this
  // request could go out.
  if (request.notBefore.connection == frame.connection &&
      frame.start < request.notBefore.delivered) {
    return fail(what + ", which was in the channel before " + who + " could be written");
  }
  if (!frame.answers) {
    // The device sent its own frame of the type just asked: indistinguishable.
    ++unaskedTaken_;
    return;
  }
  const Request& owner = at(requests_, *frame.answers);
  const std::string ownerName = "r" + std::to_string(*frame.answers);
  if (!owner.ended) return fail(what + ", the answer of " + ownerName + " still waiting for it");
  // Example: with a 100 ms deadline and the owner given up at t=250ms, a frame whose first byte
  // arrived at 300 ms was still owed to the owner, unless an earlier frame took its slot.
  if (owner.error == TVQErrc::noAnswer) {
    // Owed for one more deadline from the give-up; later, it cannot be told
    // from the next request's answer.
    if (frame.firstArrivedAt < owner.endAt + deadline_ && !owedSlotTakenBefore(frame, owner)) {
      return fail(what + ", the late answer of " + ownerName + ", owed to it until " +
                  "one deadline after it was given up");
    }
    ++lateTaken_;
    return;
  }
  // The owner's own answer arrives after the frame the owner took in its stead.
  if (owner.answeredByOther) {
    // Its owner took an unasked frame in its stead: this one comes as the extra.
    ++unaskedTaken_;
    return;
  }
  return fail(what + ", the answer of " + ownerName + " (which ended with " +
              errorName(owner.error) + ")");
}

// Whether another frame of the type, unasked or later than twice its own
// deadline, came first while the answer was owed: it was taken as the late
// answer, and so this one is taken by the next request.
bool Oracle::owedSlotTakenBefore(const Frame& frame, const Request& owner) const {
  // Frames are ordered by start, so the scan stops at the frame in question.
  for (const std::uint64_t id : at(connections_, frame.connection).frames) {
    const Frame& other = at(frames_, id);
    if (other.start >= frame.start) break;
    // A delivered, untaken frame of the same type read after the owner was given up filled the
    // owed slot first.
    if (other.type == frame.type && other.delivered && other.deliveredMark > owner.endMark &&
        !other.takenBy) {
      return true;
    }
  }
  return false;
}

void Oracle::checkError(std::uint64_t id, Request& request) {
  const std::string who = "r" + std::to_string(id) + " ended with " + errorName(request.error);
  const Object& owner = object(request.object);
  // The object's connection ended after the last step ended, within this one.
  const bool connectionEndedNow = owner.lastEndOfConnection > stepMark_;
  if (request.error == TVQErrc::noAnswer) {
    // Giving up earlier than one deadline after the request was made breaks the rule.
    if (request.endAt < request.madeAt + deadline_) return fail(who + " before its deadline");
    // If the device never read the request, no answer could follow, and nothing more is checked.
    if (!request.firstByte) return;
    const Connection& connection = at(connections_, request.firstByte->connection);
    for (const std::uint64_t frameId : connection.frames) {
      const Frame& frame = at(frames_, frameId);
      // Only frames of the type that began at or after the channel's position when the device read
      // the request's first byte.
      if (frame.type != request.answerType || frame.start < request.firstByte->delivered) continue;
      // Whole before its deadline at the earliest: it was this request's to take.
      if (frame.arrivedMark != 0 && frame.arrivedMark < request.endMark && !frame.takenBy &&
          frame.arrivedAt < request.earliestWrite + deadline_) {
        return fail(who + ", though f" + std::to_string(frameId) +
                    " of its type came after it was written and arrived whole within its deadline");
      }
    }
    return;
  }
  if (request.error == TVQErrc::disconnected || request.error == TVQErrc::answerCutOff ||
      request.error == TVQErrc::connectionRefused) {
    // These three errors must come in the step whose connection end caused them.
    if (!connectionEndedNow) return fail(who + " while its connection had not just ended");
    return;
  }
  if (request.error == TVQErrc::deviceNotReading) {
    // True only when the device's window stayed shut for a whole deadline while frames waited.
    if (!connectionEndedNow) return fail(who + " while its connection had not just ended");
    // lastStalledEnd is set by connectionEnded when the window had been shut for a whole deadline;
    // it must belong to this step.
    if (owner.lastStalledEnd <= stepMark_) {
      return fail(who + ", though the device's window was not shut for a whole deadline");
    }
    return;
  }
  if (request.error == TVQErrc::malformedAnswer) return checkUnreadable(id, request);
  if (request.error == TVQErrc::cancelled) {
    // The object must have been ended at or after the request was made.
    if (!owner.everEnded || owner.endedMark < request.madeMark) {
      return fail(who + ", yet the app never ended its object after making it");
    }
    return;
  }
  fail(who + ", which nothing in this world explains");
}

void Oracle::delegateCalled(int objectId, std::uint8_t answerType, const std::string& text) {
  note([&] {
    return "app: delegate of object " + std::to_string(objectId) + ": type " +
           std::to_string(answerType) + " \"" + text + "\"";
  });
  // The text is read as bytes to find its frame token.
  const auto frameId =
      tokenFrame({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!frameId || *frameId >= frames_.size()) return fail("the delegate got a text of no frame");
  Frame& frame = at(frames_, *frameId);
  if (frame.type != answerType) return fail("the delegate got a frame under another type");
  if (!frame.delivered) return fail("the delegate got a frame not read whole");
  // The frame must have come on a connection that this object started.
  if (at(connections_, frame.connection).object != objectId) {
    return fail("a delegate got a frame of another object's connection");
  }
  // Counts each delivery, so a frame handed to the delegate twice fails.
  if (++frame.delegateSaw > 1)
    return fail("the delegate got f" + std::to_string(*frameId) + " twice");
}

void Oracle::delegateOfDeadObject(int objectId) {
  fail("the delegate of destroyed object " + std::to_string(objectId) + " was called");
}

void Oracle::appEnded(int objectId) {
  Object& ended = object(objectId);
  ended.everEnded = true;
  // endedMark is compared with request and update marks to allow `cancelled`, and with stepMark_
  // to drop what was owed.
  ended.endedMark = mark();
  note([&] { return "app: ends object " + std::to_string(objectId); });
}

void Oracle::appBusy(Time until) {
  const Time now = scheduler_.now();
  // A spell still running at now is stretched to the later end; otherwise a new spell begins, so
  // spells stay in start order without overlaps. Example: with [10, 20], busy at 15 until 30 gives
  // [10, 30]; busy at 25 until 40 instead gives a new [25, 40].
  if (!busy_.empty() && busy_.back().second >= now) {
    busy_.back().second = std::max(busy_.back().second, until);
  } else {
    busy_.emplace_back(now, until);
  }
}

Oracle::Time Oracle::loopFree(Time when) const {
  // Finds the first spell starting after `when`; the one before it is the last that started at or
  // before it.
  auto after =
      std::upper_bound(busy_.begin(), busy_.end(), when,
                       [](Time t, const std::pair<Time, Time>& spell) { return t < spell.first; });
  // Inside a spell the loop is free at its end: with [10, 30], 20 gives 30 and 35 gives 35.
  if (after != busy_.begin() && std::prev(after)->second > when) return std::prev(after)->second;
  return when;
}

// The lane's next request may go out once this one is done with: at its end,
// or, when it was given up with its frame out, one deadline after the frame
// was out whole, the time its answer is owed.
void Oracle::laneEnded(std::uint64_t id, const Request& request) {
  Object& owner = object(request.object);
  Lane& lane = owner.lanes[request.answerType];
  const auto it = std::find(lane.open.begin(), lane.open.end(), id);
  // A request already gone from its lane changes nothing.
  if (it == lane.open.end()) return;
  const bool first = it == lane.open.begin();
  lane.open.erase(it);
  --owner.open;
  // A request behind the front ended: the front still holds the lane.
  if (!first) return;
  lane.awaitingSent.reset();
  lane.owedOn = -1;
  // By default the lane is free at the end, and no owed window remains.
  lane.freeAt = request.endAt;
  if (request.error != TVQErrc::noAnswer) return;
  // The frame went out whole: its answer is owed one more deadline, and on that connection only.
  if (request.sentAt) {
    lane.freeAt = request.endAt + deadline_;
    lane.owedOn = request.writtenOn;
  } else if (owner.connection >= 0 && at(connections_, owner.connection).frameHalfTaken) {
    // Its frame, or another's, is half out: which one, the rest of it tells.
    lane.freeAt.reset();
    // A request never begun leaves freeAt at its end.
    lane.awaitingSent = id;
    lane.owedOn = owner.connection;
  }
}

void Oracle::laneFrameTaken(int connection, std::optional<std::uint64_t> id) {
  Object& owner = object(at(connections_, connection).object);
  for (auto& [type, lane] : owner.lanes) {
    // Only lanes waiting on a half frame of this connection.
    if (!lane.awaitingSent || lane.owedOn != connection) continue;
    const Request& given = at(requests_, *lane.awaitingSent);
    // The half frame was another's: the given-up one never began and owes nothing.
    lane.freeAt = lane.awaitingSent == id ? scheduler_.now() + deadline_ : given.endAt;
    if (lane.awaitingSent != id) lane.owedOn = -1;
    lane.awaitingSent.reset();
  }
}

std::optional<Oracle::Time> Oracle::channelFree(const Connection& connection, Time when) const {
  const auto& spells = connection.midFrameSpells;
  // Repeats until neither the busy loop nor a finished half-read spell moves the time: with busy
  // [10, 30] and spell [25, 40], 20 becomes 30, then 40, where it stays.
  for (Time before = Time::max(); before != when;) {
    before = when;
    when = loopFree(when);
    // A frame half read since then, still unfinished, leaves the moment unknown until it ends.
    if (connection.midFrameSince && *connection.midFrameSince <= when) return std::nullopt;
    auto after = std::upper_bound(
        spells.begin(), spells.end(), when,
        [](Time t, const std::pair<Time, Time>& spell) { return t < spell.first; });
    if (after != spells.begin() && std::prev(after)->second > when) when = std::prev(after)->second;
  }
  return when;
}

std::optional<Oracle::Time> Oracle::dueBy(const Object& owner, const Lane& lane) const {
  // No deadline runs for an empty lane, a lane whose freeing is still unknown, or an object
  // without a live connection.
  if (lane.open.empty() || !lane.freeAt || owner.connection < 0) return std::nullopt;
  const Connection& connection = at(connections_, owner.connection);
  if (!connection.up || connection.ended) return std::nullopt;
  const Request& first = at(requests_, lane.open.front());
  // Owed windows end by a timer.
  auto free = lane.owedOn == owner.connection ? channelFree(connection, *lane.freeAt) : lane.freeAt;
  if (!free) return std::nullopt;
  // One deadline from the latest of made, connection up and lane free, then moved past busy and
  // half-read spells.
  return channelFree(connection, std::max({first.madeAt, connection.upAt, *free}) + deadline_);
}

// Every request ends by its deadline: one deadline from the moment it could
// go out (made, connected, and the one before it of its type done with),
// and no later than a busy loop or a frame half read allow. A frame half
// read ends the connection once it has taken as long as a frame may.
void Oracle::checkLate() {
  const Time now = scheduler_.now();
  for (const Object& owner : objects_) {
    if (owner.connection < 0) continue;
    const Connection& connection = at(connections_, owner.connection);
    // A connection stays bounded while a frame is half read.
    if (connection.up && !connection.ended && connection.midFrameSince) {
      const Frame& current = at(frames_, connection.frames[connection.nextToDeliver]);
      // kFrameTime from the frame's first byte being read, moved past any busy spell, plus slack.
      if (now > loopFree(current.firstDeliveredAt + kFrameTime) + kLateSlack) {
        return fail("c" + std::to_string(owner.connection) + " still open at " + timeText(now) +
                    ", with f" + std::to_string(connection.frames[connection.nextToDeliver]) +
                    " half read since " + timeText(current.firstDeliveredAt));
      }
    }
    if (owner.open == 0) continue;
    for (const auto& [type, lane] : owner.lanes) {
      if (lane.open.empty() || !lane.freeAt) continue;
      const Request& first = at(requests_, lane.open.front());
      // A cheap bound before dueBy: until one deadline after made and free, no request can be
      // late.
      if (now <= std::max(first.madeAt, *lane.freeAt) + deadline_ + kLateSlack) continue;
      const auto due = dueBy(owner, lane);
      if (!due || now <= *due + kLateSlack) continue;
      // Reports the first late request and stops.
      return fail("r" + std::to_string(lane.open.front()) + " had not ended by " +
                  timeText(*due + kLateSlack) + ", one deadline after it could go out");
    }
  }
}

std::uint64_t Oracle::updateStarted(int objectId, const std::string& remotePath) {
  // uploadQueued checks uploads against this path, and bytesDelivered owes an upload only to an
  // object that has one.
  object(objectId).updatePath = remotePath;
  // startMark orders the update against object ends and connection ends.
  updates_.push_back({objectId, scheduler_.now(), mark(), false});
  note([&] {
    return "app: update u" + std::to_string(updates_.size() - 1) + " of " + remotePath +
           " on object " + std::to_string(objectId);
  });
  return updates_.size() - 1;
}

// An update ends with a verdict the device sent, an upload that failed, or
// the end of one of its requests or of its object.
void Oracle::updateEnded(std::uint64_t id, std::error_code error, int code) {
  Update& update = at(updates_, id);
  const std::string who = "update u" + std::to_string(id);
  note([&] {
    return "app: handler of " + who + " ran: error " + errorName(error) + ", verdict " +
           std::to_string(code);
  });
  // A second run of the handler breaks the rule before anything is matched.
  if (update.ended) return fail("the handler of " + who + " ran twice");
  update.ended = true;
  Object& owner = object(update.object);
  const std::string with = who + " ended with " + errorName(error);
  if (!error) {
    // Each verdict the channel read ends at most one update: it is erased once matched.
    const auto it = std::find(owner.verdicts.begin(), owner.verdicts.end(), code);
    if (it == owner.verdicts.end()) return fail(who + " got a verdict that the device never sent");
    owner.verdicts.erase(it);
  } else if (error == TVQErrc::ftpFailure) {
    // Each failed upload explains one ftpFailure.
    if (owner.failedUploads == 0) return fail(with + ", though no upload failed");
    --owner.failedUploads;
  } else if (error == TVQErrc::malformedAnswer) {
    if (owner.unreadableUpdateAnswers == 0)
      return fail(with + ", though all its answers could be read");
    --owner.unreadableUpdateAnswers;
  } else if (error == TVQErrc::cancelled) {
    // The object must have been ended at or after the update started.
    if (!owner.everEnded || owner.endedMark < update.startMark) {
      return fail(with + ", yet the app never ended its object after starting it");
    }
  } else if (error == TVQErrc::noAnswer) {
    if (scheduler_.now() < update.startedAt + deadline_) return fail(with + " before a deadline");
  } else if (error == TVQErrc::disconnected || error == TVQErrc::answerCutOff ||
             error == TVQErrc::deviceNotReading || error == TVQErrc::connectionRefused) {
    // A connection of the object must have ended at or after the update started.
    if (owner.lastEndOfConnection < update.startMark) {
      return fail(with + ", though no connection ended since it began");
    }
  } else {
    fail(with + ", which nothing in this world explains");
  }
}

void Oracle::delegateProgress(int objectId, float progress) {
  Object& owner = object(objectId);
  // Progress must reach the delegate in the order and with the exact values the upload reported.
  if (owner.progressOwed.empty() || owner.progressOwed.front() != progress) {
    return fail("the delegate got progress " + std::to_string(progress) +
                " that the upload did not report");
  }
  owner.progressOwed.pop_front();
}

void Oracle::delegateVerdict(int objectId, int code) {
  Object& owner = object(objectId);
  note([&] {
    return "app: delegate of object " + std::to_string(objectId) + ": verdict " +
           std::to_string(code);
  });
  // Verdicts reach the delegate in the order the channel read them.
  if (owner.verdictsOwed.empty() || owner.verdictsOwed.front() != code) {
    return fail("the delegate got a verdict " + std::to_string(code) + " the device did not send");
  }
  owner.verdictsOwed.pop_front();
}

void Oracle::delegateUploadFailed(int objectId) {
  // failuresOwed counts failures the delegate still has to hear; below zero it heard of more than
  // happened.
  if (--object(objectId).failuresOwed < 0) fail("the delegate heard of an upload failure twice");
}

void Oracle::uploadQueued(int objectId, const std::string& remotePath) {
  Object& owner = object(objectId);
  note([&] { return "upload: object " + std::to_string(objectId) + " queues " + remotePath; });
  // uploadsOwed grows by one for each readable ask of the device read while an update has a path.
  if (owner.uploadsOwed == 0) {
    return fail("an upload of the update file that no ask of the device explains");
  }
  --owner.uploadsOwed;
  if (remotePath != owner.updatePath) {
    fail("the update file went to " + remotePath + ", not to " + owner.updatePath.value_or("-"));
  }
}

void Oracle::uploadProgress(int objectId, float progress) {
  object(objectId).progressOwed.push_back(progress);
}

void Oracle::uploadEnded(int objectId, UploadEnd end) {
  Object& owner = object(objectId);
  note([&] {
    return "upload: object " + std::to_string(objectId) + "'s upload " +
           (end == UploadEnd::completed ? "completes"
            : end == UploadEnd::empty   ? "was empty"
                                        : "fails");
  });
  // Completed uploads bound how many 113 frames the channel may write (updateFrameTaken).
  if (end == UploadEnd::completed) {
    ++owner.completedUploads;
    return;
  }
  // Any other end, an empty upload included, is owed to the update's handler and to the delegate.
  ++owner.failedUploads;
  ++owner.failuresOwed;
}

// What happened in a step reaches the app and the file server within it,
// unless the exchange was ended in it.
void Oracle::checkUpdateOwed(Object& owner, bool cutShort) {
  // The connection or the object ended within the step: the device's asks and verdicts lapse with
  // it.
  if (cutShort) {
    owner.uploadsOwed = 0;
    owner.verdictsOwed.clear();
  }
  // Ended by the app within the step: progress and failures no longer reach the delegate.
  if (owner.endedMark > stepMark_) {
    owner.progressOwed.clear();
    owner.failuresOwed = 0;
  }
  // Called every step, so anything still owed was not delivered within the step it arose in.
  if (owner.uploadsOwed > 0) fail("the device asked for the update file and nothing was uploaded");
  if (!owner.verdictsOwed.empty()) fail("the delegate never got the device's verdict");
  if (!owner.progressOwed.empty()) fail("the delegate never got the upload's progress");
  if (owner.failuresOwed > 0) fail("the delegate never heard that the upload failed");
}

void Oracle::connectionStarted(int objectId, int connection) {
  // Connection ids must come in order 0, 1, 2, as indices of connections_.
  if (static_cast<std::size_t>(connection) != connections_.size()) return fail("connection ids");
  Connection started;
  started.object = objectId;
  connections_.push_back(std::move(started));
  // The object's newest connection replaces its previous one.
  object(objectId).connection = connection;
  note([&] {
    return "wire: object " + std::to_string(objectId) + " connects (c" +
           std::to_string(connection) + ")";
  });
}

void Oracle::connectionUp(int, int connection) {
  at(connections_, connection).up = true;
  // upAt bounds when a request could first go out (dueBy).
  at(connections_, connection).upAt = scheduler_.now();
  note([&] { return "wire: c" + std::to_string(connection) + " up"; });
}

void Oracle::connectRefused(int objectId, int connection) {
  at(connections_, connection).refused = true;
  // A refusal ends the connection like any other end.
  connectionEnded(objectId, connection);
}

void Oracle::connectionEnded(int objectId, int connection) {
  Connection& ended = at(connections_, connection);
  // Ending twice is ignored, so the first end keeps its mark.
  if (ended.ended) return;
  ended.ended = true;
  ended.endMark = mark();
  object(objectId).lastEndOfConnection = ended.endMark;
  // The window shut for a whole deadline before the end explains deviceNotReading (checkError).
  if (ended.windowClosedSince && scheduler_.now() >= *ended.windowClosedSince + deadline_) {
    object(objectId).lastStalledEnd = ended.endMark;
  }
  // A new connection owes nothing.
  for (auto& [type, lane] : object(objectId).lanes) {
    if (lane.owedOn != connection) continue;
    // Freed now, or earlier if the lane was already free sooner.
    lane.freeAt = lane.freeAt ? std::min(*lane.freeAt, scheduler_.now()) : scheduler_.now();
    lane.awaitingSent.reset();
    lane.owedOn = -1;
  }
  note([&] { return "wire: c" + std::to_string(connection) + " ended"; });
}

void Oracle::writeOnConnectionNotUp(int connection) {
  fail("the channel wrote on c" + std::to_string(connection) + " before it was up");
}

std::uint64_t Oracle::bytesAccepted(int connection, std::uint64_t from, std::uint64_t to) {
  note([&] {
    return "wire: c" + std::to_string(connection) + " write took bytes " + std::to_string(from) +
           ".." + std::to_string(to);
  });
  // The mark the device records for a request's first byte; requestReceived compares it with the
  // request's end.
  return mark();
}

void Oracle::requestFrameBegan(int connection, std::uint64_t delivered) {
  Connection& c = at(connections_, connection);
  c.frameHalfTaken = true;
  c.halfTakenAt = scheduler_.now();
  // Where the channel stood in the device's bytes when this request frame began to go out.
  c.halfTakenDelivered = delivered;
}

void Oracle::requestFrameTaken(int connection, std::span<const std::uint8_t> payload) {
  Connection& c = at(connections_, connection);
  c.frameHalfTaken = false;
  // A whole request frame names its request; laneFrameTaken then settles the lane waiting on it.
  const auto id = tokenRequest(payload);
  if (!id || *id >= requests_.size()) return fail("the channel wrote a request nobody made");
  Request& request = at(requests_, *id);
  request.beganAt = c.halfTakenAt;
  request.sentAt = scheduler_.now();
  request.writtenOn = connection;
  request.began = Mark{connection, c.halfTakenDelivered};
  laneFrameTaken(connection, *id);
}

void Oracle::updateFrameTaken(int connection, std::uint8_t type) {
  // The update's requests carry no token: no lane can be waiting on them, so laneFrameTaken gets
  // no id.
  at(connections_, connection).frameHalfTaken = false;
  laneFrameTaken(connection, std::nullopt);
  note([&] {
    return "wire: c" + std::to_string(connection) + " took the update's request " +
           std::to_string(type);
  });
  // Only 113, an announced file sent, is counted against completed uploads.
  if (type != 113) return;
  Object& owner = object(at(connections_, connection).object);
  if (++owner.fileSentWritten > owner.completedUploads) {
    fail("the channel announced an update file sent that no upload completed");
  }
}

void Oracle::requestReceived(int connection, std::span<const std::uint8_t> payload,
                             std::uint64_t acceptedMark, std::uint64_t deliveredThen) {
  const auto id = tokenRequest(payload);
  if (!id || *id >= requests_.size()) return fail("the device read a request nobody made");
  Request& request = at(requests_, *id);
  note([&] {
    return "device: c" + std::to_string(connection) + " read request r" + std::to_string(*id);
  });
  // A request read twice by the device was written twice.
  if (request.received) return fail("r" + std::to_string(*id) + " was written twice");
  request.received = true;
  // From this channel position on, frames of the request's type are candidates for its answer
  // (checkError).
  request.firstByte = Mark{connection, deliveredThen};
  // The request ended before the channel took its first byte.
  if (request.ended && request.endMark < acceptedMark) {
    return fail("r" + std::to_string(*id) + " began to go out after it had ended");
  }
}

std::uint64_t Oracle::frameSent(int connection, std::uint8_t type, std::uint64_t start,
                                std::uint64_t end, std::optional<std::uint64_t> answers,
                                bool unreadable, std::optional<std::uint8_t> code) {
  Frame frame;
  frame.connection = connection;
  frame.type = type;
  frame.start = start;
  // start and end are offsets in the device's byte stream on the connection; for an unreadable
  // frame, end is the end of its header.
  frame.end = end;
  frame.answers = answers;
  frame.unreadable = unreadable;
  frame.code = code;
  frames_.push_back(frame);
  const std::uint64_t id = frames_.size() - 1;
  // Frames are listed per connection in the order sent, which both the scans and the cursors below
  // rely on.
  at(connections_, connection).frames.push_back(id);
  // Records which frame the device sent as the request's own answer.
  if (answers) at(requests_, *answers).ownAnswer = id;
  note([&] {
    return "device: c" + std::to_string(connection) + " sends f" + std::to_string(id) + " type " +
           std::to_string(type) + " at " + std::to_string(start) +
           (answers ? ", answering r" + std::to_string(*answers) : ", unasked") +
           (unreadable ? ", length out of range" : "");
  });
  return id;
}

void Oracle::bytesArrived(int connection, std::uint64_t to) {
  Connection& c = at(connections_, connection);
  c.arrived = to;
  const std::uint64_t now = mark();
  // Two cursors: one moves as a frame's first byte arrives, the other as the whole frame does.
  // Example: a frame over [100, 130) first arrives at 110 and arrives whole at 130.
  while (c.nextFirstByte < c.frames.size() && at(frames_, c.frames[c.nextFirstByte]).start < to) {
    Frame& frame = at(frames_, c.frames[c.nextFirstByte++]);
    frame.firstArrivedMark = now;
    frame.firstArrivedAt = scheduler_.now();
  }
  while (c.nextToArrive < c.frames.size() && at(frames_, c.frames[c.nextToArrive]).end <= to) {
    Frame& frame = at(frames_, c.frames[c.nextToArrive++]);
    frame.arrivedMark = now;
    frame.arrivedAt = scheduler_.now();
  }
}

void Oracle::bytesDelivered(int connection, std::uint64_t to) {
  Connection& c = at(connections_, connection);
  note([&] {
    return "wire: c" + std::to_string(connection) + " channel reads up to " + std::to_string(to);
  });
  c.delivered = to;
  // A frame is read whole once the channel has read up to its end.
  while (c.nextToDeliver < c.frames.size() && at(frames_, c.frames[c.nextToDeliver]).end <= to) {
    const std::uint64_t id = c.frames[c.nextToDeliver++];
    at(frames_, id).delivered = true;
    at(frames_, id).deliveredMark = mark_;
    const Frame& frame = at(frames_, id);
    // Queued for stepEnded, which checks that the delegate saw it within the step.
    if (delegateSees(frame.type) && !frame.unreadable) owedToDelegate_.push_back(id);
    Object& owner = object(c.object);
    if (frame.type == kUpdateFileAsked && !frame.unreadable && owner.updatePath)
      ++owner.uploadsOwed;
    // An unreadable ask or verdict explains a malformedAnswer of an update.
    if (frame.unreadable && (frame.type == kUpdateFileAsked || frame.type == kUpdateVerdict)) {
      ++owner.unreadableUpdateAnswers;
    }
    // Only verdict frames carry a code: one owed to the delegate, one to an update's handler.
    if (frame.code) {
      owner.verdictsOwed.push_back(*frame.code);
      owner.verdicts.push_back(*frame.code);
    }
  }
  // Notes when the channel first read into each frame, which checkLate times half reads from.
  while (c.nextFirstDelivered < c.frames.size() &&
         at(frames_, c.frames[c.nextFirstDelivered]).start < to)
    at(frames_, c.frames[c.nextFirstDelivered++]).firstDeliveredAt = scheduler_.now();
  // The channel stopped inside a frame: a half-read spell begins, or goes on.
  const bool midFrame =
      c.nextToDeliver < c.frames.size() && at(frames_, c.frames[c.nextToDeliver]).start < to;
  if (!midFrame) {
    // A finished spell is kept, in time order, for channelFree.
    if (c.midFrameSince) c.midFrameSpells.emplace_back(*c.midFrameSince, scheduler_.now());
    c.midFrameSince.reset();
  } else if (!c.midFrameSince) {
    c.midFrameSince = scheduler_.now();
  }
}

void Oracle::arrivedDropped(int connection) {
  Connection& c = at(connections_, connection);
  note([&] { return "wire: c" + std::to_string(connection) + " reset arrives"; });
  // Frames that arrived but were not read are lost to the reset, so they no longer count as
  // arrived.
  for (std::size_t i = c.nextToDeliver; i < c.nextToArrive; ++i)
    at(frames_, c.frames[i]).arrivedMark = 0;
}

void Oracle::windowClosed(int connection) {
  Connection& c = at(connections_, connection);
  // Keeps the first moment of a window shut, not the latest.
  if (c.windowClosedSince) return;
  c.windowClosedSince = scheduler_.now();
  note([&] { return "wire: c" + std::to_string(connection) + " window full"; });
}

void Oracle::windowOpened(int connection) {
  at(connections_, connection).windowClosedSince.reset();
}

void Oracle::stepEnded() {
  for (const std::uint64_t id : owedToDelegate_) {
    const Frame& frame = at(frames_, id);
    const Object& owner = object(at(connections_, frame.connection).object);
    // Ended inside this step (a callback ended it, or the channel closed): the
    // rest of what was read is dropped with the connection.
    const bool cutShort = owner.lastEndOfConnection > stepMark_ || owner.endedMark > stepMark_;
    if (frame.delegateSaw == 0 && !cutShort) {
      fail("the delegate never got f" + std::to_string(id) + ", which arrived");
    }
  }
  owedToDelegate_.clear();
  for (Object& owner : objects_) {
    // Every object's owed update work is checked at each step end, then the deadlines.
    checkUpdateOwed(owner, owner.lastEndOfConnection > stepMark_ || owner.endedMark > stepMark_);
  }
  checkLate();
  // From here, marks above stepMark_ belong to the next step.
  stepMark_ = mark();
}

void Oracle::finish(long liveTransports, long liveTimers, long liveHandlers, long liveUploads) {
  // The last step is checked like any other first.
  stepEnded();
  // Stops at the first update or request whose handler never ran.
  for (std::size_t id = 0; id < updates_.size(); ++id) {
    if (!updates_[id].ended)
      return fail("the handler of update u" + std::to_string(id) + " never ran");
  }
  if (liveUploads != 0) fail(std::to_string(liveUploads) + " uploads outlived the app");
  for (std::size_t id = 0; id < requests_.size(); ++id) {
    if (!at(requests_, id).ended)
      return fail("the handler of r" + std::to_string(id) + " never ran");
  }
  if (liveTransports != 0) fail(std::to_string(liveTransports) + " transports outlived the app");
  if (liveTimers != 0) fail(std::to_string(liveTimers) + " timers outlived the app");
  if (liveHandlers != 0) fail(std::to_string(liveHandlers) + " handlers were never released");
}

}  // namespace tvq::sim
