#pragma once

#include <string>

namespace tvqctl {

// Shows how far a transfer is on standard error: a bar redrawn in place on a
// terminal, otherwise a plain line at every tenth, so logs stay short.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(std::string label);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void update(float fraction);
  // Ends the bar's line; called by the destructor if not before.
  void finish();

 private:
  std::string label_;
  bool terminal_;
  int lastShown_ = -1;  // percent
  bool open_ = false;
};

}  // namespace tvqctl
