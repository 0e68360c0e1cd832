/*
 * Keeps the expected answers in send order, with one steady timer set for the earliest deadline
 * among entries that are on the wire and still hold a completion. expect() adds an entry, and
 * wentOnWire() starts its deadline. answered(), failAll(), cancelAll() and the timer remove or end
 * entries. Each of these takes completions out of the queue before running them, because a handler
 * may call back into this object. The timer's handler reaches this object only through a weak
 * pointer to lifetime_.
 */
#include "TVQSocketCommand/pending_answers.h"

#include <algorithm>
#include <vector>

#include "tvq/TVQError.h"

namespace tvq::command {

PendingAnswers::PendingAnswers(asio::io_context& loop, std::chrono::milliseconds deadline)
    : deadline_(deadline), timer_(loop) {}

PendingAnswers::~PendingAnswers() { cancelAll(); }

void PendingAnswers::expect(std::uint8_t answerType, completion::RequestCompletion completion) {
  waiting_.push_back({answerType, std::move(completion)});
}

void PendingAnswers::wentOnWire() {
  // Entries are written in the order expect() added them, so the first one not yet marked is the
  // request just written.
  auto it =
      std::find_if(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return !w.onWire; });
  if (it == waiting_.end()) return;
  it->onWire = true;
  it->deadline = Clock::now() + deadline_;
  // An entry without a handler is never timed; it only holds its place so that answers pair up
  // correctly.
  if (it->completion.isSet()) armTimer();
}

void PendingAnswers::answered(std::uint8_t answerType, std::span<const std::uint8_t> body) {
  // The first match in the queue is the oldest request of this type, including one already given
  // up at its deadline.
  auto it = std::find_if(waiting_.begin(), waiting_.end(),
                         [answerType](const Waiting& w) { return w.answerType == answerType; });
  if (it == waiting_.end()) return;  // unasked: only the delegate hears of it
  // Taken out first: the handler may send the next request.
  completion::RequestCompletion completion = std::move(it->completion);
  waiting_.erase(it);
  // The timer is rearmed before the handler runs, because the erased entry may have held the
  // earliest deadline.
  armTimer();
  completion.complete({}, body);
}

void PendingAnswers::failAll(std::error_code error) {
  std::deque<Waiting> ended;
  ended.swap(waiting_);
  armTimer();
  for (Waiting& waiting : ended) waiting.completion.fail(error);
}

void PendingAnswers::cancelAll() {
  std::deque<Waiting> ended;
  ended.swap(waiting_);
  for (Waiting& waiting : ended) waiting.completion.failLater(TVQErrc::cancelled);
}

void PendingAnswers::armTimer() {
  auto next = std::find_if(waiting_.begin(), waiting_.end(),
                           [](const Waiting& w) { return w.onWire && w.completion.isSet(); });
  if (next == waiting_.end()) {
    // armedFor_ is non-zero only while a wait is pending, so cancel() runs only when there is
    // something to cancel.
    if (armedFor_ != Clock::time_point{}) timer_.cancel();
    armedFor_ = {};
    return;
  }
  // If this deadline is already armed, arming again would only cancel and restart the same wait.
  if (armedFor_ == next->deadline) return;
  armedFor_ = next->deadline;
  timer_.expires_at(next->deadline);
  timer_.async_wait([weak = std::weak_ptr<PendingAnswers*>(lifetime_)](std::error_code error) {
    const auto alive = weak.lock();
    // A cancelled wait, or an object already destroyed, ends here.
    if (error || !alive) return;
    (**alive).armedFor_ = {};
    (**alive).giveUpOverdue();
  });
}

void PendingAnswers::giveUpOverdue() {
  std::vector<completion::RequestCompletion> overdue;
  const auto now = Clock::now();
  for (Waiting& waiting : waiting_) {
    // The completion is emptied but the entry stays, so a late answer still pairs with its
    // given-up request.
    if (waiting.completion.isSet() && waiting.deadline <= now) {
      overdue.push_back(std::move(waiting.completion));
      waiting.completion = {};
    }
  }
  armTimer();
  for (auto& completion : overdue) completion.fail(TVQErrc::noAnswer);
}

}  // namespace tvq::command
