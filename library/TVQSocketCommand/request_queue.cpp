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

std::vector<Request> RequestQueue::takeAll() {
  std::vector<Request> all;
  if (onWire_) all.push_back(takeOnWire());
  for (auto& request : waiting_) all.push_back(std::move(request));
  waiting_.clear();
  return all;
}

}  // namespace tvq::command
