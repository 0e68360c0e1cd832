/*
 * Handles SIGINT and SIGTERM on one detached thread that waits for them with sigwait, which needs
 * them blocked in every other thread. A count of runs that want a clean end decides between ending
 * the process at once and recording the signal and stopping the main loop. The main loop's thread
 * later takes the recorded signal.
 */
#include "interrupt_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tvq/TVQMainLoop.h"

namespace tvqctl {
namespace {

std::atomic<int> caught{0};
std::atomic<int> cleanRuns{0};

sigset_t interruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void blockInterruptSignals() {
  const auto signals = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void watchInterruptSignals() {
  static std::once_flag started;
  std::call_once(started, [] {
    std::thread([] {
      const auto signals = interruptSignals();
      for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        // Nothing to end cleanly, or a second signal before the first was taken
        // care of: the user insists.
        if (cleanRuns.load() == 0 || caught.exchange(signal) != 0) endByInterruptSignal(signal);
        tvq::mainloop::stop();
      }
    }).detach();
  });
}

int takeInterruptSignal() { return caught.exchange(0); }

void addCleanInterruption() { ++cleanRuns; }

void removeCleanInterruption() { --cleanRuns; }

void endByInterruptSignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace tvqctl
