/*
 * Reads the first three fields of /proc/loadavg and joins them with single spaces.
 */
#include "support/machine_load.h"

#include <fstream>

namespace tvq::bench {

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace tvq::bench
