// Runs seeded worlds of the command channel: one seed with its trace, or as
// many as fit in a time, and reports every seed that broke a rule.
//   channel_sim --seed N [--requests M] [--trace LINES]   (the trace printed even if it passed)
//   channel_sim --seconds S [--first-seed N] [--requests M]
// Apps destroy objects inside their callbacks unless --destroy-in-callbacks 0.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulation/world.h"
#include "tvq/TVQLog.h"

namespace {

using tvq::sim::WorldOptions;
using tvq::sim::WorldResult;

// Lines of trace kept when a failing seed is replayed. With --trace it also sets the trace of a
// single-seed run; traceAsked records that it was given, so that without it that run keeps the
// options' own trace length.
std::size_t traceLines = 80;
bool traceAsked = false;

// std::clock counts processor time used by this process, not wall time, so the rate printed at the
// end is per CPU second spent running worlds.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Runs the seed a second time with traceLines kept, because the run that failed may have kept no
// trace. It then prints the failure, the world and a command line that repeats the run with the
// same request limit and destroy-in-callbacks setting, followed by the replay's trace.
void printFailure(const char* self, std::uint64_t seed, const WorldOptions& options) {
  WorldOptions traced = options;
  traced.traceLines = traceLines;
  const WorldResult replay = tvq::sim::runSeed(seed, traced);
  std::cout << "FAILED seed " << seed << ": " << replay.failure
            << "\n  world: " << replay.description << "\n  replay: " << self << " --seed " << seed
            << " --requests " << options.maxRequests << " --destroy-in-callbacks "
            << options.destroyInCallbacks << "\n  last events:\n";
  for (const auto& line : replay.trace) std::cout << "    " << line << "\n";
}

// Exit status 2 marks bad arguments, which keeps them apart from a failed seed (status 1).
int usage() {
  std::cerr << "usage: channel_sim --seed N [--requests M] [--trace LINES]\n"
               "       channel_sim --seconds S [--first-seed N] [--requests M]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tvq::setLogSink([](std::string_view) {});
  std::optional<std::uint64_t> seed;
  double seconds = 0;
  std::uint64_t firstSeed = 1;
  WorldOptions options;
  // Flags are read in flag-value pairs. A flag left without a value stops the loop, and the argc
  // check below then rejects it. For example, "channel_sim --seed" has argc 2, so the loop never
  // runs and usage() is returned. A flag given twice keeps its last value, and an unknown flag
  // ends in usage().
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--seed") {
      seed = std::strtoull(value, nullptr, 10);
    } else if (flag == "--seconds") {
      seconds = std::strtod(value, nullptr);
    } else if (flag == "--first-seed") {
      firstSeed = std::strtoull(value, nullptr, 10);
    } else if (flag == "--destroy-in-callbacks") {
      options.destroyInCallbacks = std::strtoul(value, nullptr, 10) != 0;
    } else if (flag == "--trace") {
      traceLines = static_cast<std::size_t>(std::strtoull(value, nullptr, 10));
      traceAsked = true;
    } else if (flag == "--requests") {
      options.maxRequests = std::strtoull(value, nullptr, 10);
    } else {
      return usage();
    }
  }
  // An odd argc means that every flag had its value. Either a seed or a positive number of seconds
  // is needed; if both are given, --seed wins because it is tested first.
  if (argc % 2 == 0 || (!seed && seconds <= 0)) return usage();

  if (seed) {
    WorldOptions traced = options;
    if (traceAsked) traced.traceLines = traceLines;
    const WorldResult result = tvq::sim::runSeed(*seed, traced);
    std::cout << "seed " << *seed << ": " << result.requests << " requests, " << result.answered
              << " answered, " << result.errors << " errors\n  world: " << result.description
              << "\n";
    // A run that passes still prints its trace, which holds only as many lines as the options
    // asked to keep.
    if (!result.failed) {
      for (const auto& line : result.trace) std::cout << "    " << line << "\n";
      return 0;
    }
    // printFailure replays the seed with traceLines (80 unless --trace says otherwise) instead of
    // printing this run's trace.
    printFailure(argv[0], *seed, options);
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  std::uint64_t worlds = 0, requests = 0, answered = 0, errors = 0, unasked = 0, late = 0;
  std::vector<std::uint64_t> failed;
  // The clock is checked before each world, so any positive time runs at least one world, and the
  // last world may run past the limit.
  for (std::uint64_t next = firstSeed;
       std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds;
       ++next) {
    const WorldResult result = tvq::sim::runSeed(next, options);
    ++worlds;
    requests += result.requests;
    answered += result.answered;
    errors += result.errors;
    unasked += result.unaskedTakenAsAnswer;
    late += result.lateTakenByNext;
    if (result.failed) {
      failed.push_back(next);
      // Only the first three failures are replayed and printed; later ones are just counted in
      // failed.
      if (failed.size() <= 3) printFailure(argv[0], next, options);
    }
  }
  const double cpu = cpuSeconds() - cpuStart;
  // firstSeed + worlds - 1 is the last seed that ran: first seed 1 and 500 worlds print "seeds 1
  // to 500". If the clock reports 0 CPU seconds, the division uses 1, so the rate equals the
  // request count.
  std::cout << worlds << " worlds (seeds " << firstSeed << " to " << firstSeed + worlds - 1 << "), "
            << requests << " requests (" << answered << " answered, " << errors
            << " ended otherwise; documented limits met: " << unasked
            << " unasked frames taken as the answer, " << late
            << " answers later than twice the deadline taken by the next), " << cpu << " s of CPU, "
            << static_cast<std::uint64_t>(static_cast<double>(requests) / (cpu > 0 ? cpu : 1))
            << " requests per CPU second, " << failed.size() << " failed\n";
  return failed.empty() ? 0 : 1;
}
