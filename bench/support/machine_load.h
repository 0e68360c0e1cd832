#pragma once

#include <string>

namespace tvq::bench {

// The 1, 5 and 15 minute load averages, as written beside every figure.
std::string loadAverage();

}  // namespace tvq::bench
