#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tvqctl {

class ProgressBoard;

// How far one transfer is; made by ProgressBoard::line().
class ProgressLine {
 public:
  ProgressLine(ProgressBoard& board, std::size_t row, std::string label)
      : board_(&board), row_(row), label_(std::move(label)) {}
  ~ProgressLine() { finish(); }
  ProgressLine(ProgressLine&& other) noexcept
      : board_(std::exchange(other.board_, nullptr)),
        row_(other.row_),
        label_(std::move(other.label_)) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ProgressLine& operator=(ProgressLine&&) = delete;

  void update(float fraction);
  // Ends the transfer's display; called by the destructor if not before.
  void finish();

 private:
  ProgressBoard* board_;
  std::size_t row_;
  std::string label_;
  int lastShown_ = -1;  // percent
};

// Shows how far transfers are on standard error. On a terminal, one device's
// transfer is a bar redrawn in place; with several devices each has a line of
// its own, all redrawn together. Otherwise a plain line at every tenth, so logs
// stay short.
class ProgressBoard {
 public:
  ProgressBoard();
  // How many devices run; each has row 0 to rows - 1.
  void setRows(std::size_t rows) { texts_.assign(rows, {}); }
  ProgressLine line(std::size_t row, std::string label) {
    return ProgressLine(*this, row, std::move(label));
  }
  // A line of free text for the row, on a terminal only; endText() leaves it shown.
  bool onTerminal() const { return terminal_; }
  void showText(std::size_t row, const std::string& text);
  void endText(std::size_t row) { end(row); }

 private:
  friend class ProgressLine;
  void show(std::size_t row, const std::string& label, int percent, int lastShown);
  void end(std::size_t row);
  void redraw();

  bool terminal_;
  bool barOpen_ = false;  // one device: a bar without its line end
  std::vector<std::string> texts_;
  std::size_t drawn_ = 0;  // several devices: lines drawn so far
};

}  // namespace tvqctl
