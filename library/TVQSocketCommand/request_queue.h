#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "completion/request_completion.h"

namespace tvq::command {

// One request of the command channel, from the call that made it to its end.
struct Request {
  std::uint8_t type = 0;
  // The device answers with the request type plus one.
  std::uint8_t answerType() const { return static_cast<std::uint8_t>(type + 1); }
  // Until it goes on the wire.
  std::vector<std::uint8_t> frame;
  // Set when it goes on the wire.
  std::chrono::steady_clock::time_point deadline;
  // The deadline passed while a frame was half in; that frame decides.
  bool deadlinePassed = false;
  // The app's handler of this request, if it gave one.
  completion::RequestCompletion completion;
  // A frame of its answer type was taken, while it was on the wire, as the late
  // answer of an earlier request; that frame may have been its own.
  bool tookLateAnswer = false;
};

// How a request ended. Each request ends exactly once, in one of these ways.
enum class RequestEnd {
  answered,    // the first frame of its answer type came
  unanswered,  // no answer within the response deadline
  dropped,     // the connection ended, or the app called deinit()
  refused,     // too many requests were waiting already
};

// The requests of the command channel: at most one on the wire, because
// nothing in an answer names its request, and a bounded number waiting behind it.
class RequestQueue {
 public:
  static constexpr std::size_t kMaxWaiting = 256;

  bool hasOnWire() const { return onWire_.has_value(); }
  Request& onWire() { return *onWire_; }
  bool hasWaiting() const { return !waiting_.empty(); }
  bool isFull() const { return waiting_.size() >= kMaxWaiting; }

  void wait(Request request) { waiting_.push_back(std::move(request)); }
  // A request given up at its deadline may still be answered: the first frame
  // of its answer type within `until` is taken as that late answer, so that it
  // cannot end a later request of the same type.
  void owe(std::uint8_t answerType, std::chrono::steady_clock::time_point until);
  bool takeOwed(std::uint8_t answerType, std::chrono::steady_clock::time_point now);
  // Puts the oldest waiting request on the wire and hands it out to be written.
  Request& putNextOnWire();
  Request takeOnWire();
  // Every request, the one on the wire first, then the waiting ones in order;
  // nothing is owed any more.
  std::vector<Request> takeAll();

 private:
  struct Owed {
    std::uint8_t answerType;
    std::chrono::steady_clock::time_point until;
  };

  std::optional<Request> onWire_;
  std::deque<Request> waiting_;
  std::deque<Owed> owed_;
};

}  // namespace tvq::command
