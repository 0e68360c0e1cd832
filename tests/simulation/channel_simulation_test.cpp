// The command channel in seeded simulated worlds: a fixed budget of requests
// on every run, the worlds that once broke a rule, and replays compared whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "simulation/oracle.h"
#include "simulation/scheduler.h"
#include "simulation/world.h"

namespace tvq::sim {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitized builds run many times slower: the same worlds, fewer of them.
constexpr std::uint64_t kBudget = 100'000;
#else
// The budget counts requests rather than worlds, because each seeded world makes a different
// number of requests.
constexpr std::uint64_t kBudget = 1'000'000;
#endif

// Replays the failed seed with 80 lines of trace, so the report shows the events that led up to
// the broken rule. The command line it prints leaves out --destroy-in-callbacks, so channel_sim
// falls back on its default options, which are the ones this test uses too.
std::string report(std::uint64_t seed, const WorldOptions& options) {
  WorldOptions traced = options;
  traced.traceLines = 80;
  const WorldResult replay = runSeed(seed, traced);
  std::string text =
      "seed " + std::to_string(seed) + ": " + replay.failure + "\n  world: " + replay.description +
      "\n  replay: build/tests/simulation/channel_sim --seed " + std::to_string(seed) +
      " --requests " + std::to_string(options.maxRequests) + "\n  last events:\n";
  for (const auto& line : replay.trace) text += "    " + line + "\n";
  return text;
}

TEST(ChannelSimulation, SeededWorldsKeepEveryRule) {
  const WorldOptions options;
  std::uint64_t requests = 0;
  // Seeds count up from 1 until the requests made reach kBudget, so every run covers the same
  // worlds. ASSERT stops at the first failing seed and prints its full report.
  for (std::uint64_t seed = 1; requests < kBudget; ++seed) {
    const WorldResult result = runSeed(seed, options);
    requests += result.requests;
    ASSERT_FALSE(result.failed) << report(seed, options);
  }
}

// The worlds that once broke a rule, by what they are (the seeds that first
// built them build other worlds whenever the generator changes). Each runs
// with several seeds for its events.
WorldTraits onceBroken(bool external, int deadlineMs, WireTraits wire, DeviceTraits device,
                       AppTraits app) {
  // The member between device and app is left value-initialized. The deadline is given in
  // milliseconds and converted here.
  return WorldTraits{external, std::chrono::milliseconds(deadlineMs), wire, device, {}, app};
}

// The traits are written out instead of coming from a seed, so these worlds stay the same when the
// generator changes. Only the chooser is seeded, with seeds 1 to 10 for each case.
TEST(ChannelSimulation, WorldsThatOnceBrokeARule) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    WorldTraits traits;
  };
  // Designated initializers must name fields in their declared order. Any field not named keeps
  // its default, which is why the cases name different subsets.
  const Case cases[] = {
      {"a request paired with an answer before its frame began to go out, that frame then "
       "written anyway",
       onceBroken(true, 5, {microseconds(1893), 7, 39, 0},
                  {.onTime = 44,
                   .lateOwed = 0,
                   .lateBeyond = 4,
                   .never = 2,
                   .unaskedOtherType = 8,
                   .split = 6,
                   .endMarker = 21,
                   .dropBefore = 2,
                   .resetNotClose = 23,
                   .stopReading = 5},
                  {.requests = 36,
                   .meanGapMicros = 2690,
                   .burst = 0,
                   .busy = 2,
                   .initAgain = 5,
                   .requestInCallback = 8,
                   .destroyInCallback = 1,
                   .busyInCallback = 2,
                   .busyFor = milliseconds(6)})},
      {"requests given up together, of which a handler's deinit() left the rest without their "
       "handler",
       onceBroken(true, 20, {microseconds(1501), 7, 0, 55},
                  {.onTime = 23,
                   .lateOwed = 12,
                   .lateBeyond = 0,
                   .never = 18,
                   .unaskedSameType = 9,
                   .stall = 2,
                   .endMarker = 30,
                   .dropDuring = 3,
                   .resetNotClose = 38,
                   .stopReading = 2},
                  {.requests = 30,
                   .meanGapMicros = 6032,
                   .burst = 0,
                   .destroy = 1,
                   .busy = 5,
                   .requestInCallback = 9,
                   .deinitInCallback = 2,
                   .destroyInCallback = 2,
                   .busyFor = milliseconds(10)})},
      {"an answer that arrived before its deadline, behind a frame half in, while the app was "
       "busy, left unread",
       onceBroken(false, 20, {microseconds(1410), 64, 0, 65},
                  {.onTime = 69,
                   .lateOwed = 4,
                   .lateBeyond = 0,
                   .never = 0,
                   .unaskedSameType = 3,
                   .split = 5,
                   .endMarker = 100,
                   .resetNotClose = 59,
                   .stopReading = 8},
                  {.requests = 1217,
                   .meanGapMicros = 10376,
                   .burst = 7,
                   .deinit = 1,
                   .destroy = 1,
                   .busy = 5,
                   .destroyInCallback = 2,
                   .busyInCallback = 2,
                   .busyFor = milliseconds(53)})},
      {"a connection ended as stalled while the app was busy, though the device had made room "
       "before the deadline",
       onceBroken(true, 100, {microseconds(1824), 7, 0, 0},
                  {.onTime = 63,
                   .lateOwed = 10,
                   .lateBeyond = 0,
                   .never = 0,
                   .unaskedSameType = 7,
                   .unaskedOtherType = 22,
                   .endMarker = 6,
                   .dropDuring = 3,
                   .resetNotClose = 31,
                   .stopReading = 7,
                   .refuseConnect = 9},
                  {.objects = 2,
                   .requests = 1696,
                   .meanGapMicros = 34137,
                   .burst = 8,
                   .deinit = 2,
                   .destroy = 1,
                   .deinitInCallback = 1,
                   .destroyInCallback = 2,
                   .busyInCallback = 1,
                   .busyFor = milliseconds(254)})},
      {"a request given up late: the due timer, armed for a stall while a frame half in held "
       "the deadlines back, never brought forward",
       onceBroken(false, 20, {microseconds(230), 4096, 19, 0},
                  {.onTime = 78,
                   .lateOwed = 9,
                   .lateBeyond = 0,
                   .never = 0,
                   .strayBytes = 13,
                   .unaskedSameType = 5,
                   .split = 27,
                   .stall = 1,
                   .endMarker = 72,
                   .dropBefore = 3,
                   .resetNotClose = 15,
                   .stopReading = 10},
                  {.objects = 2,
                   .requests = 1650,
                   .meanGapMicros = 15404,
                   .burst = 0,
                   .destroy = 1,
                   .busyInCallback = 1,
                   .busyFor = milliseconds(45)})},
  };
  // runWorld takes the fixed traits and a seeded Chooser, so each case runs as ten event orders of
  // one world. EXPECT rather than ASSERT lets every case and seed run and report.
  for (const Case& c : cases) {
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
      Chooser choose(seed);
      WorldOptions options;
      options.traceLines = 40;
      const WorldResult result = runWorld(c.traits, choose, options);
      EXPECT_FALSE(result.failed) << c.what << ", events of seed " << seed << ": " << result.failure
                                  << "\n  world: " << result.description;
    }
  }
}

// The same seed builds the same world and runs it the same way, event for event.
TEST(ChannelSimulation, ReplaysAreIdentical) {
  // Keeping every trace line makes the comparison cover each event. 300 requests keeps the full
  // traces short.
  WorldOptions options;
  options.maxRequests = 300;
  options.traceLines = std::numeric_limits<std::size_t>::max();
  // Description, step count and trace must all match between the two runs of a seed. The size
  // check rules out two traces that match only because both are nearly empty.
  for (const std::uint64_t seed : {1, 2, 3, 4}) {
    const WorldResult first = runSeed(seed, options);
    const WorldResult second = runSeed(seed, options);
    EXPECT_EQ(first.description, second.description) << "seed " << seed;
    EXPECT_EQ(first.steps, second.steps) << "seed " << seed;
    EXPECT_EQ(first.trace, second.trace) << "seed " << seed;
    EXPECT_GT(first.trace.size(), 100u) << "seed " << seed;
  }
}

// A failure's trace ends with the rule broken, not with the teardown after it.
TEST(ChannelSimulation, TraceEndsAtTheBrokenRule) {
  // An Oracle is built directly on a scheduler, without any world, so the test can drive it by
  // hand.
  Scheduler scheduler;
  Oracle oracle(scheduler, std::chrono::milliseconds(100), 10);
  oracle.note([] { return std::string("before"); });
  // No request 7 was ever made, so this call breaks a rule and the oracle fails. The "teardown"
  // note after it must not reach the trace, which therefore holds only "before" and the BROKEN
  // line.
  oracle.handlerCalled(7, {}, {});
  oracle.note([] { return std::string("teardown"); });
  ASSERT_TRUE(oracle.failed());
  ASSERT_EQ(oracle.trace().size(), 2u);
  EXPECT_NE(oracle.trace().back().find("BROKEN: a handler of no request ran"), std::string::npos);
}

}  // namespace
}  // namespace tvq::sim
