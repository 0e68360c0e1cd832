#pragma once

#include <functional>
#include <utility>

#include "command_definition.h"
#include "interrupt_signals.h"

namespace tvqctl {

// Lets SIGINT and SIGTERM end a run cleanly while the hook lasts: `stop` is
// called on the main loop's thread, abandons what the run waits for, and the
// run then reports what it did.
class InterruptHook {
 public:
  InterruptHook(Invocation& invocation, std::function<void()> stop) : invocation_(invocation) {
    invocation.setInterruptHandler(std::move(stop));
    addCleanInterruption();
  }
  ~InterruptHook() {
    removeCleanInterruption();
    invocation_.setInterruptHandler({});
  }
  InterruptHook(const InterruptHook&) = delete;
  InterruptHook& operator=(const InterruptHook&) = delete;

 private:
  Invocation& invocation_;
};

}  // namespace tvqctl
