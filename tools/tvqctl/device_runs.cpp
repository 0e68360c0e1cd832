#include "device_runs.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "interrupt_signals.h"
#include "output.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"

namespace tvqctl {
namespace {

// Each step waits at most the time-out by the library's own deadlines; this
// only stops a run that would otherwise never end.
constexpr std::chrono::hours kLongestRun{24};

Outcome outcomeOf(Task<Outcome>& task) {
  try {
    return task.result();
  } catch (const std::exception& error) {
    return Failure{ExitStatus::internalError, std::string("internal error: ") + error.what()};
  }
}

bool stoppedBeforeSending(const Outcome& outcome) {
  const auto* failure = std::get_if<Failure>(&outcome);
  return failure && (failure->status == ExitStatus::badArguments ||
                     failure->status == ExitStatus::notConfirmed);
}

}  // namespace

int runOnDevices(const CommandDefinition& command, const GlobalOptions& options,
                 const ParsedArguments& arguments) {
  const bool several = !options.devices.empty();
  const std::vector<DeviceTarget> targets =
      several ? options.devices : std::vector<DeviceTarget>{{"", options.settings}};
  const bool verbose = options.verbose;
  tvq::setLogSink([verbose](std::string_view line) {
    if (verbose) std::cerr << line << std::endl;
  });

  // Declared so that the runs end before the devices' objects, and these
  // before what the runs share.
  SharedInputs shared;
  shared.progress().setRows(targets.size());
  std::vector<std::unique_ptr<Invocation>> invocations;
  std::vector<Task<Outcome>> runs;
  std::vector<std::optional<Outcome>> outcomes(targets.size());
  // A run's outcome can be taken from it once only.
  const auto outcome = [&](std::size_t i) -> Outcome& {
    if (!outcomes[i]) outcomes[i] = outcomeOf(runs[i]);
    return *outcomes[i];
  };
  for (std::size_t i = 0; i < targets.size(); ++i) {
    GlobalOptions own = options;
    own.settings = targets[i].settings;
    invocations.push_back(
        std::make_unique<Invocation>(own, arguments, shared, several ? targets[i].name : "", i));
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    runs.push_back(command.run(*invocations[i]));
    runs.back().start();
    // The first run checks the arguments before it sends anything.
    if (i == 0 && runs[0].done() && stoppedBeforeSending(outcome(0))) {
      const auto& failure = std::get<Failure>(outcome(0));
      printFailure(command.name, failure, options.format);
      return static_cast<int>(failure.status);
    }
  }
  const auto allDone = [&] {
    return std::all_of(runs.begin(), runs.end(), [](const auto& run) { return run.done(); });
  };
  while (!tvq::mainloop::runUntil(allDone, kLongestRun)) {
    if (const int signal = takeInterruptSignal()) {
      // Runs that can end cleanly do so and report; any other ends the process.
      bool handled = false;
      for (auto& invocation : invocations) handled = invocation->interrupt() || handled;
      if (!handled) endByInterruptSignal(signal);
      continue;
    }
    // Ending the devices' objects ends what they still wait for.
    invocations.clear();
    tvq::mainloop::runUntil(allDone, std::chrono::seconds(5));
    break;
  }

  int worst = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string_view device = several ? targets[i].name : std::string_view();
    if (!runs[i].done()) {
      Failure failure{ExitStatus::noAnswer, "no end to the run"};
      printFailure(command.name, failure, options.format, device);
      worst = std::max(worst, static_cast<int>(failure.status));
      continue;
    }
    if (auto* failure = std::get_if<Failure>(&outcome(i))) {
      printFailure(command.name, *failure, options.format, device);
      worst = std::max(worst, static_cast<int>(failure->status));
    } else {
      printResult(command.name, std::get<Result>(outcome(i)), options.format, device);
    }
  }
  return worst;
}

}  // namespace tvqctl
