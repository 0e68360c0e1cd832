#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <system_error>

#include "completion/request_completion.h"

namespace tvq::command {

// The requests sent and not yet answered, each with its completion. An answer
// of type T belongs to the oldest request still waiting for T; every request
// has its place here, with a handler or without, so that answers pair up
// whoever asked. Each completion ends exactly once: answered, no answer by the
// deadline (counted from when the request goes on the wire), dropped with the
// connection, or cancelled.
//
// A request given up at its deadline keeps its place until its late answer
// comes, so that this answer cannot end a later request of the same type.
class PendingAnswers {
 public:
  PendingAnswers(asio::io_context& loop, std::chrono::milliseconds deadline);
  // Completions still waiting end with TVQErrc::cancelled, on the main loop.
  ~PendingAnswers();
  PendingAnswers(const PendingAnswers&) = delete;
  PendingAnswers& operator=(const PendingAnswers&) = delete;

  // For requests expected from now on.
  void setDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }

  void expect(std::uint8_t answerType, completion::RequestCompletion completion);
  // The oldest request not yet written went on the wire: its deadline starts.
  void wentOnWire();
  // From inside the socket event that brought the answer.
  void answered(std::uint8_t answerType, std::span<const std::uint8_t> body);
  // The connection ended: nothing sent on it will be answered.
  void failAll(std::error_code error);
  // The app gave up on everything (deinit): handlers run later, on the main loop.
  void cancelAll();

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    std::uint8_t answerType;
    completion::RequestCompletion completion;
    bool onWire = false;
    Clock::time_point deadline = Clock::time_point::max();
  };

  void armTimer();
  void giveUpOverdue();

  std::chrono::milliseconds deadline_;
  std::deque<Waiting> waiting_;
  asio::steady_timer timer_;
  Clock::time_point armedFor_{};
  // Timer handlers hold it weakly, to know whether this still exists.
  std::shared_ptr<PendingAnswers*> lifetime_ = std::make_shared<PendingAnswers*>(this);
};

}  // namespace tvq::command
