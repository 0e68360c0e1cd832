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

}  // namespace tvq::bench
