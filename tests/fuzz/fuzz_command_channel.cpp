// The whole command channel (command object, request queue, frame reader,
// answer table, handlers) in a simulated world that the input chooses: the
// device's timing and faults, the wire's cuts and window, the app's requests,
// cancellations and destructions, the kind of loop. Every rule the oracle
// knows must hold after every step: each handler once, with its own answer
// or a true error, the delegate shown every frame that arrived, nothing left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "simulation/chooser.h"
#include "simulation/world.h"
#include "tvq/TVQLog.h"

namespace {

tvq::sim::WorldOptions fuzzOptions() {
  tvq::sim::WorldOptions options;
  // Small worlds: many of them per second, each a different mix. Once the
  // input runs out every chance is taken, so answers of 64 KiB would be the
  // rule and cost most of the time: the simulation's long runs reach the frame
  // bounds, and fuzz_answer_stream the reader's.
  options.maxRequests = 16;
  options.largeBodies = false;
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tvq::setLogSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  tvq::sim::Chooser choose(input);
  const tvq::sim::WorldResult result = tvq::sim::runWorld(choose, fuzzOptions());
  if (!result.failed) return 0;
  // The same input again, this time with the events written down.
  tvq::sim::Chooser again(input);
  tvq::sim::WorldOptions traced = fuzzOptions();
  traced.traceLines = 80;
  const tvq::sim::WorldResult replay = tvq::sim::runWorld(again, traced);
  std::fprintf(stderr, "broken: %s\nworld: %s\nlast events:\n", replay.failure.c_str(),
               replay.description.c_str());
  for (const auto& line : replay.trace) std::fprintf(stderr, "  %s\n", line.c_str());
  std::abort();
}
