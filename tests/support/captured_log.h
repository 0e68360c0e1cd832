#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tvq/TVQLog.h"

namespace tvq::test {

// Collects the library's log lines for as long as it lives.
struct CapturedLog {
  std::vector<std::string> lines;
  CapturedLog() {
    tvq::setLogSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~CapturedLog() { tvq::setLogSink({}); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  bool anyLineContains(std::string_view text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }
};

}  // namespace tvq::test
