/*
 * Shows transfer progress on standard error, for one row or several. ProgressLine turns a fraction
 * into a whole percent and hands it to ProgressBoard::show together with the percent it passed
 * before. Off a terminal, show prints a plain line only when the tens digit changes. With one row
 * it rewrites a bar after a carriage return. With several rows it stores the row's text and
 * redraws the whole block.
 */
#include "progress_display.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace tvqctl {
namespace {

constexpr int barWidth = 30;

std::string bar(const std::string& label, int percent) {
  // Example: 45% fills 45*30/100 = 13 cells (truncated) and leaves 17 blank.
  const int filled = percent * barWidth / 100;
  return label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(barWidth - filled), ' ') + "] " +
         std::to_string(percent) + "%";
}

}  // namespace

void ProgressLine::update(float fraction) {
  if (!board_) return;
  // Floor rather than rounding, so a fraction of 0.996 shows 99, and 100 appears only at 1.
  const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0F, 1.0F) * 100.0F));
  board_->show(row_, label_, percent, lastShown_);
  lastShown_ = percent;
}

void ProgressLine::finish() {
  // lastShown_ = -1 makes a second call, such as the destructor's after an explicit finish, do
  // nothing.
  if (board_ && lastShown_ >= 0) board_->end(row_);
  lastShown_ = -1;
}

ProgressBoard::ProgressBoard() : terminal_(::isatty(STDERR_FILENO) == 1), texts_(1) {}

void ProgressBoard::show(std::size_t row, const std::string& label, int percent, int lastShown) {
  if (!terminal_) {
    // The percent is compared with the previous update, not the last line printed: updates 0, 5,
    // 12, 19, 23 print 0, 12 and 23.
    if (lastShown >= 0 && percent / 10 == lastShown / 10) return;
    std::cerr << label << ": " << percent << "%" << std::endl;
    return;
  }
  if (percent == lastShown) return;
  if (texts_.size() <= 1) {
    std::cerr << '\r' << bar(label, percent) << std::flush;
    barOpen_ = true;
    return;
  }
  texts_.at(row) = bar(label, percent);
  redraw();
}

void ProgressBoard::showText(std::size_t row, const std::string& text) {
  if (!terminal_) return;
  if (texts_.size() <= 1) {
    std::cerr << "\r\x1b[2K" << text << std::flush;
    barOpen_ = true;
    return;
  }
  texts_.at(row) = text;
  redraw();
}

// The row is not used. Only the single-row paths set barOpen_, so with several rows nothing is
// printed here.
void ProgressBoard::end(std::size_t) {
  if (barOpen_) std::cerr << std::endl;
  barOpen_ = false;
}

// Back to the first line drawn, then every device's line again.
void ProgressBoard::redraw() {
  // ESC [ n A moves the cursor up over the n lines printed before, so each row is cleared and
  // rewritten in place.
  if (drawn_ > 0) std::cerr << "\x1b[" << drawn_ << 'A';
  for (const auto& text : texts_) std::cerr << "\r\x1b[2K" << text << '\n';
  drawn_ = texts_.size();
  std::cerr << std::flush;
}

}  // namespace tvqctl
