#include "TVQSocketCommand/request_queue.h"

#include <algorithm>
#include <utility>

namespace tvq::command {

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
  return firstInLine || waitingBehindOthers() < kMaxWaiting;
}

std::size_t RequestQueue::waitingBehindOthers() const {
  std::bitset<256> inLine;
  std::size_t behind = 0;
  for (const Request& r : waiting_) {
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

void RequestQueue::frameBegan(std::uint64_t id, std::uint64_t streamPosition) {
  for (Request& r : written_) {
    if (r.id == id) r.writtenAt = streamPosition;
  }
}

void RequestQueue::frameTaken(std::uint64_t id, std::uint64_t takenUpTo) {
  for (Request& r : written_) {
    if (r.id == id) r.takenUpTo = takenUpTo;
  }
}

void RequestQueue::forgive(std::uint8_t answerType) {
  std::erase_if(owed_, [&](const Owed& o) { return o.answerType == answerType; });
}

void RequestQueue::holdOwedUntilSent(std::uint8_t answerType) {
  for (Owed& o : owed_) {
    if (o.answerType == answerType) o.until = Clock::time_point::max();
  }
}

void RequestQueue::frameSent(std::uint8_t answerType, Clock::time_point now) {
  for (Owed& o : owed_) {
    if (o.answerType == answerType && o.until == Clock::time_point::max())
      o.until = now + deadline_;
  }
}

Request* RequestQueue::writeNext(Clock::time_point now, std::uint64_t streamPosition) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (mustWait(it->answerType())) continue;
    written_.push_back(std::move(*it));
    waiting_.erase(it);
    Request& request = written_.back();
    request.deadline = now + deadline_;
    request.writtenAt = streamPosition;
    return &request;
  }
  return nullptr;
}

std::optional<Request> RequestQueue::takeAnswered(std::uint8_t answerType, std::uint64_t start) {
  const auto it = std::find_if(written_.begin(), written_.end(), [&](const Request& r) {
    return r.answerType() == answerType && r.writtenAt <= start;
  });
  if (it == written_.end()) return std::nullopt;
  Request request = std::move(*it);
  written_.erase(it);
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
    owed_.push_back({it->answerType(), now + deadline_});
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
    if (o.until != Clock::time_point::max() && (!next || o.until < *next)) next = o.until;
  }
  return next;
}

std::vector<Request> RequestQueue::takeWritten() {
  owed_.clear();
  return std::exchange(written_, {});
}

void RequestQueue::unwrite(std::uint64_t id, std::vector<std::uint8_t> frame) {
  const auto it =
      std::find_if(written_.begin(), written_.end(), [&](const Request& r) { return r.id == id; });
  if (it == written_.end()) return;
  it->frame = std::move(frame);
  waiting_.push_front(std::move(*it));
  written_.erase(it);
}

std::vector<Request> RequestQueue::takeAll() {
  std::vector<Request> all = takeWritten();
  for (auto& request : waiting_) all.push_back(std::move(request));
  waiting_.clear();
  return all;
}

}  // namespace tvq::command
