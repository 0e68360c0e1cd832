#pragma once

#include <string>
#include <vector>

namespace tvq::bench {

// What one child process cost, as the kernel counted it.
struct ChildRun {
  double seconds = 0;
  double cpuSeconds = 0;  // user + system
  long peakKiB = 0;       // peak resident memory
  int status = -1;        // exit status; 128 when killed, -1 when it never started
};

// Runs the program (found on PATH) to its end; its standard output goes to
// `outputPath` when one is given.
ChildRun runMeasuredChild(std::vector<std::string> arguments, const char* outputPath = nullptr);

// Runs the programs side by side to their ends. Seconds until the last one
// ended; CPU and peak memory summed over them (they run at the same time, so
// the sum of the peaks is what they held together at worst); the worst status.
ChildRun runMeasuredChildren(std::vector<std::vector<std::string>> commands);

}  // namespace tvq::bench
