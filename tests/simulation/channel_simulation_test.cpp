// The command channel in seeded simulated worlds: a fixed budget of requests
// on every run, and the seeds that once broke a rule, kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "simulation/world.h"

namespace tvq::sim {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitized builds run many times slower: the same worlds, fewer of them.
constexpr std::uint64_t kBudget = 100'000;
#else
constexpr std::uint64_t kBudget = 1'000'000;
#endif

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
  for (std::uint64_t seed = 1; requests < kBudget; ++seed) {
    const WorldResult result = runSeed(seed, options);
    requests += result.requests;
    ASSERT_FALSE(result.failed) << report(seed, options);
  }
}

// Worlds that broke a rule once, by seed and request budget: a request paired
// with an answer before its frame began to go out, that frame then written
// anyway (221); requests given up together, of which a handler's deinit() left
// the rest without their handler (67); an answer that arrived before its
// deadline, behind a frame half in, while the app was busy, left unread (495);
// a connection ended as stalled while the app was busy, though the device had
// made room before the deadline (1, 2).
TEST(ChannelSimulation, SeedsThatOnceBrokeARule) {
  struct Case {
    std::uint64_t seed;
    std::uint64_t requests;
  };
  for (const Case& c :
       {Case{221, 60}, Case{67, 60}, Case{495, 2000}, Case{1, 2000}, Case{2, 2000}}) {
    WorldOptions options;
    options.maxRequests = c.requests;
    const WorldResult result = runSeed(c.seed, options);
    EXPECT_FALSE(result.failed) << report(c.seed, options);
  }
}

}  // namespace
}  // namespace tvq::sim
