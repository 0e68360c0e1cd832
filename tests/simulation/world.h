#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulation/chooser.h"
#include "simulation/device.h"
#include "simulation/upload.h"
#include "simulation/wire.h"

namespace tvq::sim {

// What one run of a world did, and the first rule it broke.
struct WorldResult {
  std::uint64_t requests = 0;
  std::uint64_t answered = 0;
  std::uint64_t errors = 0;
  std::uint64_t unaskedTakenAsAnswer = 0;
  std::uint64_t lateTakenByNext = 0;
  std::uint64_t steps = 0;
  bool failed = false;
  std::string failure;
  // The world's settings, and with tracing the last events before the failure.
  std::string description;
  std::vector<std::string> trace;
};

// How the app behaves, each a chance in percent.
struct AppTraits {
  int objects = 1;
  std::uint64_t requests = 100;
  // Most requests follow each other closely; some come in bursts.
  std::int64_t meanGapMicros = 1000;
  unsigned burst = 10;
  unsigned deinit = 0, destroy = 0, busy = 0, initAgain = 0, update = 0;
  // From inside a handler or the delegate.
  unsigned requestInCallback = 0, deinitInCallback = 0, destroyInCallback = 0, busyInCallback = 0;
  std::chrono::milliseconds busyFor{0};
};

// Everything about a world but its events: the loop, the deadline, the wire,
// the device, the file server and the app.
struct WorldTraits {
  bool external = false;
  std::chrono::milliseconds deadline{100};
  WireTraits wire;
  DeviceTraits device;
  UploadTraits uploads;
  AppTraits app;
};

struct WorldOptions {
  // Requests the app makes, at most (the world chooses fewer).
  std::uint64_t maxRequests = 2000;
  // The app destroys a command object from inside that object's callbacks.
  bool destroyInCallbacks = true;
  // Answers may carry bodies as large as a frame may have (64 KiB): the frame
  // bounds are reached, at a cost in speed.
  bool largeBodies = true;
  // Events kept for the trace of a failure; 0 runs without tracing, at full speed.
  std::size_t traceLines = 0;
};

// Builds a world from `choose` (the device's and the wire's faults, the app's
// habits, the loop) and runs the real channel in it to the end.
WorldResult runWorld(Chooser& choose, const WorldOptions& options);
WorldTraits chooseWorld(Chooser& choose, const WorldOptions& options);
// A world of the given traits; `choose` decides its events.
WorldResult runWorld(const WorldTraits& traits, Chooser& choose, const WorldOptions& options);

// One world by its seed: what the long runs and the replay command use.
WorldResult runSeed(std::uint64_t seed, const WorldOptions& options);

}  // namespace tvq::sim
