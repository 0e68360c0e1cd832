// The life of requests without sockets or clocks: which may go out, which
// frame ends which request, and what a request given up leaves behind.
#include "TVQSocketCommand/request_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tvq::command {
namespace {

using namespace std::chrono_literals;
using Clock = RequestQueue::Clock;

const Clock::time_point kStart{};
constexpr std::chrono::milliseconds kDeadline{100};

Request request(std::uint8_t type, std::uint8_t tag) {
  Request r;
  r.type = type;
  r.frame = {tag};
  return r;
}

class RequestLife : public ::testing::Test {
 protected:
  RequestLife() { queue.setResponseDeadline(kDeadline); }

  // The tags of the requests written at `now`, in the order written; the
  // connection takes their frames at once, with the device's stream at `streamPosition`.
  std::vector<int> writeAll(Clock::time_point now, std::uint64_t streamPosition = 0) {
    std::vector<int> tags;
    while (Request* r = queue.writeNext(now)) tags.push_back(r->frame.front());
    while (queue.hasUnsent()) queue.taken(queue.unsentBytes().size(), streamPosition, ++taken, now);
    return tags;
  }

  std::uint64_t taken = 0;

  RequestQueue queue;
};

TEST_F(RequestLife, OnlyRequestsOfAnAnswerTypeAlreadyWrittenWait) {
  queue.add(request(15, 1));
  queue.add(request(17, 2));
  queue.add(request(15, 3));
  queue.add(request(1, 4));
  EXPECT_EQ(writeAll(kStart), (std::vector<int>{1, 2, 4}));
  EXPECT_TRUE(queue.hasWaiting());
  ASSERT_TRUE(queue.takeAnswered(16, 0));
  EXPECT_EQ(writeAll(kStart + 1ms), (std::vector<int>{3}));
  EXPECT_EQ(queue.written().back().deadline, kStart + 1ms + kDeadline);
}

// Bytes already read when a request went out cannot be its answer.
TEST_F(RequestLife, AFrameThatBeganBeforeTheWriteAnswersNothing) {
  queue.add(request(17, 1));
  writeAll(kStart, 40);
  EXPECT_FALSE(queue.takeAnswered(18, 39));
  EXPECT_FALSE(queue.takeAnswered(16, 40));
  const auto answered = queue.takeAnswered(18, 40);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->type, 17);
  EXPECT_EQ(queue.written().size(), 0u);
}

struct LateCase {
  const char* name;
  // When a frame of the type comes, after the first request's deadline; none if never.
  std::optional<std::chrono::milliseconds> frameAfterDeadline;
  // Whether that frame is the late answer (ends nothing) or the second request's answer.
  bool frameIsLate;
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class OwedAnswers : public RequestLife, public ::testing::WithParamInterface<LateCase> {};

TEST_P(OwedAnswers, HoldBackTheNextRequestOfTheirTypeForOneMoreDeadlineAtMost) {
  queue.add(request(15, 1));
  queue.add(request(15, 2));
  queue.add(request(17, 3));
  EXPECT_EQ(writeAll(kStart), (std::vector<int>{1, 3}));
  const Clock::time_point due = kStart + kDeadline;
  EXPECT_EQ(queue.nextDue(), due);
  EXPECT_TRUE(queue.giveUpDue(due - 1ms).empty());
  queue.takeAnswered(18, 0);
  const auto givenUp = queue.giveUpDue(due);
  ASSERT_EQ(givenUp.size(), 1u);
  EXPECT_EQ(givenUp.front().frame.front(), 1);
  // Owed: the second waits.
  EXPECT_EQ(queue.nextDue(), due + kDeadline);
  EXPECT_TRUE(writeAll(due).empty());

  const auto frameAt = GetParam().frameAfterDeadline;
  const Clock::time_point at = due + frameAt.value_or(kDeadline);
  queue.forgetOverdue(at);
  if (frameAt) {
    if (queue.takeLateAnswer(16)) {
      EXPECT_TRUE(GetParam().frameIsLate);
    } else {
      EXPECT_FALSE(GetParam().frameIsLate);
      // Beyond one more deadline the second request is out, and it takes the frame.
      EXPECT_EQ(writeAll(at), (std::vector<int>{2}));
      EXPECT_TRUE(queue.takeAnswered(16, 0));
      return;
    }
  }
  EXPECT_EQ(writeAll(at), (std::vector<int>{2}));
  EXPECT_FALSE(queue.takeLateAnswer(16));
}

INSTANTIATE_TEST_SUITE_P(Table, OwedAnswers,
                         ::testing::Values(LateCase{"JustAfterTheDeadline", 1ms, true},
                                           LateCase{"WithinOneMoreDeadline", 99ms, true},
                                           LateCase{"BeyondOneMoreDeadline", 101ms, false},
                                           LateCase{"Never", std::nullopt, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(RequestLife, ADropTakesTheWrittenAndForgetsWhatIsOwedButKeepsTheWaiting) {
  queue.add(request(15, 1));
  queue.add(request(17, 2));
  writeAll(kStart);
  queue.giveUpDue(kStart + kDeadline);  // both given up, both owed
  queue.add(request(15, 3));
  queue.add(request(1, 4));
  EXPECT_EQ(writeAll(kStart + kDeadline), (std::vector<int>{4}));
  const auto lost = queue.takeWritten();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost.front().frame.front(), 4);
  EXPECT_FALSE(queue.takeLateAnswer(16));
  EXPECT_EQ(writeAll(kStart + kDeadline), (std::vector<int>{3}));
}

// The bound counts requests that wait; one that can go out at once is never refused.
// What the connection never took cannot be answered: given up, it is
// withdrawn and owes nothing; cut off, it goes out again on the next
// connection. A frame half out goes out whole whatever becomes of its request.
TEST_F(RequestLife, AFrameIsWithdrawnUntilItBeginsAndCompletedOnceItHas) {
  Request half = request(15, 1);
  half.frame = {1, 2, 3};
  queue.add(std::move(half));
  queue.add(request(17, 2));
  ASSERT_NE(queue.writeNext(kStart), nullptr);
  ASSERT_NE(queue.writeNext(kStart), nullptr);
  queue.taken(2, 0, 2, kStart);  // two bytes of the first frame
  EXPECT_FALSE(queue.takeAnswered(18, 5));

  ASSERT_EQ(queue.giveUpDue(kStart + kDeadline).size(), 2u);
  // The first's rest goes out before anything written after it.
  ASSERT_EQ(queue.unsentBytes().size(), 1u);
  EXPECT_EQ(queue.unsentBytes().front(), 3);
  // The second never began: its type is free at once; the first's is held.
  EXPECT_FALSE(queue.mustWait(18));
  EXPECT_TRUE(queue.mustWait(16));
  queue.add(request(17, 3));
  queue.add(request(15, 4));
  EXPECT_EQ(writeAll(kStart + kDeadline), (std::vector<int>{3}));
  // Owed for one deadline from the moment the rest was out.
  queue.forgetOverdue(kStart + 2 * kDeadline - 1ms);
  EXPECT_TRUE(queue.mustWait(16));
  queue.forgetOverdue(kStart + 2 * kDeadline);
  EXPECT_FALSE(queue.mustWait(16));

  // The connection ends: what began is lost, what never began waits again, first in line.
  queue.add(request(27, 5));
  ASSERT_NE(queue.writeNext(kStart + 2 * kDeadline), nullptr);  // 4: type 15, free again
  ASSERT_NE(queue.writeNext(kStart + 2 * kDeadline), nullptr);  // 5
  const auto lost = queue.takeWritten();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost.front().frame.front(), 3);
  EXPECT_EQ(writeAll(kStart + 2 * kDeadline), (std::vector<int>{4, 5}));
}

TEST_F(RequestLife, TheHoldIsBoundedForRequestsThatMustWait) {
  queue.add(request(109, 0));
  writeAll(kStart);
  for (std::size_t i = 0; i < RequestQueue::kMaxWaiting; ++i) {
    ASSERT_TRUE(queue.admits(110));
    queue.add(request(109, 1));
  }
  EXPECT_FALSE(queue.admits(110));
  // First in line of its type: it waits for nothing but the connection.
  EXPECT_TRUE(queue.admits(120));
  queue.add(request(119, 2));
  EXPECT_FALSE(queue.admits(120));
  const auto all = queue.takeAll();
  EXPECT_EQ(all.size(), RequestQueue::kMaxWaiting + 2);
  EXPECT_EQ(all.front().frame.front(), 0);
}

}  // namespace
}  // namespace tvq::command
