/*
 * Moves each request from waiting_ to written_ once no written request or owed answer holds its
 * answer type. Its frame bytes are then handed out through unsentBytes() and taken(). A request
 * leaves written_ by takeAnswered, giveUpDue, takeWritten or takeAll. A given-up request can leave
 * an owed_ entry that blocks its type. rest_ holds a half-sent frame's tail, which goes out before
 * any other bytes.
 */
#include "TVQSocketCommand/request_queue.h"

#include <algorithm>
#include <utility>

namespace tvq::command {

// An owed entry whose until is the maximum blocks its type until taken() finishes that frame's
// rest and starts its one deadline.
bool RequestQueue::mustWait(std::uint8_t answerType) const {
  return std::any_of(written_.begin(), written_.end(),
                     [&](const Request& r) { return r.answerType() == answerType; }) ||
         std::any_of(owed_.begin(), owed_.end(),
                     [&](const Owed& o) { return o.answerType == answerType; });
}

bool RequestQueue::admits(std::uint8_t answerType) const {
  const bool firstInLine = !mustWait(answerType) &&
                           std::none_of(waiting_.begin(), waiting_.end(), [&](const Request& r) {
                             return r.answerType() == answerType;
                           });
  // Requests that would not go out at once are capped at kMaxWaiting, counted by
  // waitingBehindOthers().
  return firstInLine || waitingBehindOthers() < kMaxWaiting;
}

std::size_t RequestQueue::waitingBehindOthers() const {
  std::bitset<256> inLine;
  std::size_t behind = 0;
  for (const Request& r : waiting_) {
    // With type 4 written and waiting types 2, 2, 4, the first 2 is in line and the other two
    // count, giving 2.
    if (inLine[r.answerType()] || mustWait(r.answerType())) {
      ++behind;
    } else {
      inLine[r.answerType()] = true;
    }
  }
  return behind;
}

void RequestQueue::add(Request request) {
  request.id = nextId_++;
  waiting_.push_back(std::move(request));
}

Request* RequestQueue::writeNext(Clock::time_point now) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    // Waiting order is kept, but a blocked type does not hold back later requests of free types.
    if (mustWait(it->answerType())) continue;
    written_.push_back(std::move(*it));
    waiting_.erase(it);
    Request& request = written_.back();
    request.deadline = now + deadline_;
    // The pointer is into written_, so a later push_back there may invalidate it.
    return &request;
  }
  return nullptr;
}

std::span<const std::uint8_t> RequestQueue::unsentBytes() const {
  // The rest of an ended request's frame comes first, so the stream holds no interleaved frames.
  if (rest_) return std::span(rest_->bytes).subspan(rest_->sent);
  for (const Request& r : written_) {
    if (r.sent < r.frame.size()) return std::span(r.frame).subspan(r.sent);
  }
  return {};
}

void RequestQueue::taken(std::size_t count, std::uint64_t streamPosition, std::uint64_t takenUpTo,
                         Clock::time_point now) {
  // Zero bytes taken must not set writtenAt.
  if (count == 0) return;
  if (rest_) {
    rest_->sent += count;
    if (rest_->sent < rest_->bytes.size()) return;
    // Its answer is owed from now on, for one deadline.
    for (Owed& o : owed_) {
      // Only entries from a half-sent frame carry the maximum; their deadline starts once the
      // frame is whole.
      if (o.answerType == rest_->answerType && o.until == Clock::time_point::max()) {
        o.until = now + deadline_;
      }
    }
    rest_.reset();
    return;
  }
  const auto it = std::find_if(written_.begin(), written_.end(),
                               [](const Request& r) { return r.sent < r.frame.size(); });
  if (it == written_.end()) return;
  // A device frame answers this request only if it starts at or after this read position.
  if (it->sent == 0) it->writtenAt = streamPosition;
  it->sent += count;
  // hasDueUnacknowledged compares this cumulative count with what the device acknowledged.
  if (it->sent == it->frame.size()) it->takenUpTo = takenUpTo;
}

void RequestQueue::keepRest(const Request& request) {
  if (request.sent == 0 || request.sent == request.frame.size()) return;
  rest_ = Rest{request.answerType(), request.frame, request.sent};
}

std::optional<Request> RequestQueue::takeAnswered(std::uint8_t answerType, std::uint64_t start) {
  const auto it = std::find_if(written_.begin(), written_.end(), [&](const Request& r) {
    // The first written request of the type whose frame began at or before the frame's start is
    // the one answered.
    return r.answerType() == answerType && r.writtenAt && *r.writtenAt <= start;
  });
  if (it == written_.end()) return std::nullopt;
  Request request = std::move(*it);
  written_.erase(it);
  // A request answered while its frame is still half out leaves its tail to go out.
  keepRest(request);
  return request;
}

bool RequestQueue::takeLateAnswer(std::uint8_t answerType) {
  const auto it = std::find_if(owed_.begin(), owed_.end(),
                               [&](const Owed& o) { return o.answerType == answerType; });
  if (it == owed_.end()) return false;
  owed_.erase(it);
  return true;
}

std::vector<Request> RequestQueue::giveUpDue(Clock::time_point now) {
  std::vector<Request> due;
  for (auto it = written_.begin(); it != written_.end();) {
    if (it->deadline > now) {
      ++it;
      continue;
    }
    // A whole frame owes its answer for one deadline from now. A half-sent frame owes it until its
    // tail is out. A frame never begun is dropped and owes nothing.
    if (it->sent == it->frame.size()) {
      owed_.push_back({it->answerType(), now + deadline_});
    } else if (it->sent > 0) {
      owed_.push_back({it->answerType(), Clock::time_point::max()});
      keepRest(*it);
    }
    due.push_back(std::move(*it));
    it = written_.erase(it);
  }
  return due;
}

bool RequestQueue::hasDue(Clock::time_point now) const {
  return std::any_of(written_.begin(), written_.end(),
                     [&](const Request& r) { return r.deadline <= now; });
}

bool RequestQueue::hasDueUnacknowledged(Clock::time_point now,
                                        std::uint64_t acknowledgedUpTo) const {
  return std::any_of(written_.begin(), written_.end(), [&](const Request& r) {
    // With takenUpTo 500 and 400 bytes acknowledged, the answer is true.
    return r.deadline <= now && r.takenUpTo > acknowledgedUpTo;
  });
}

bool RequestQueue::hasWorkDue(Clock::time_point now) const {
  return hasDue(now) ||
         std::any_of(owed_.begin(), owed_.end(), [&](const Owed& o) { return o.until <= now; });
}

bool RequestQueue::forgetOverdue(Clock::time_point now) {
  const auto before = owed_.size();
  std::erase_if(owed_, [&](const Owed& o) { return o.until <= now; });
  return owed_.size() != before;
}

std::optional<RequestQueue::Clock::time_point> RequestQueue::nextDue() const {
  std::optional<Clock::time_point> next;
  for (const Request& r : written_) {
    if (!next || r.deadline < *next) next = r.deadline;
  }
  for (const Owed& o : owed_) {
    // The maximum only marks an unfinished tail, so it is no moment to wake for.
    if (o.until != Clock::time_point::max() && (!next || o.until < *next)) next = o.until;
  }
  return next;
}

std::vector<Request> RequestQueue::takeWritten() {
  owed_.clear();
  rest_.reset();
  std::vector<Request> begun;
  std::vector<Request> notBegun;
  for (Request& r : written_) (r.sent > 0 ? begun : notBegun).push_back(std::move(r));
  written_.clear();
  waiting_.insert(waiting_.begin(), std::make_move_iterator(notBegun.begin()),
                  std::make_move_iterator(notBegun.end()));
  return begun;
}

std::vector<Request> RequestQueue::takeAll() {
  owed_.clear();
  rest_.reset();
  std::vector<Request> all = std::exchange(written_, {});
  for (auto& request : waiting_) all.push_back(std::move(request));
  waiting_.clear();
  return all;
}

}  // namespace tvq::command
