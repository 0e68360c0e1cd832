#include "TVQSocketCommand/request_queue.h"

#include <utility>

namespace tvq::command {

Request& RequestQueue::putNextOnWire() {
  onWire_ = std::move(waiting_.front());
  waiting_.pop_front();
  return *onWire_;
}

Request RequestQueue::takeOnWire() {
  Request request = std::move(*onWire_);
  onWire_.reset();
  return request;
}

void RequestQueue::owe(std::uint8_t answerType, std::chrono::steady_clock::time_point until) {
  owed_.push_back({answerType, until});
}

bool RequestQueue::takeOwed(std::uint8_t answerType, std::chrono::steady_clock::time_point now) {
  while (!owed_.empty() && owed_.front().until <= now) owed_.pop_front();
  for (auto it = owed_.begin(); it != owed_.end(); ++it) {
    if (it->answerType == answerType) {
      owed_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<Request> RequestQueue::takeAll() {
  owed_.clear();
  std::vector<Request> all;
  if (onWire_) all.push_back(takeOnWire());
  for (auto& request : waiting_) all.push_back(std::move(request));
  waiting_.clear();
  return all;
}

}  // namespace tvq::command
