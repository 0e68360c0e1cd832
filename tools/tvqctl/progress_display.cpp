#include "progress_display.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace tvqctl {

namespace {
constexpr int barWidth = 30;
}

ProgressDisplay::ProgressDisplay(std::string label)
    : label_(std::move(label)), terminal_(::isatty(STDERR_FILENO) == 1) {}

ProgressDisplay::~ProgressDisplay() { finish(); }

void ProgressDisplay::update(float fraction) {
  int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0F, 1.0F) * 100.0F));
  if (terminal_) {
    if (percent == lastShown_) return;
    int filled = percent * barWidth / 100;
    std::cerr << '\r' << label_ << " [" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(barWidth - filled), ' ') << "] " << percent
              << "%" << std::flush;
    open_ = true;
  } else {
    if (percent / 10 == lastShown_ / 10 && lastShown_ >= 0) return;
    std::cerr << label_ << ": " << percent << "%" << std::endl;
  }
  lastShown_ = percent;
}

void ProgressDisplay::finish() {
  if (open_) std::cerr << std::endl;
  open_ = false;
}

}  // namespace tvqctl
