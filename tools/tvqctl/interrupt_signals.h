#pragma once

namespace tvqctl {

// SIGINT and SIGTERM are taken by one thread of their own, so that a run may
// end cleanly: the thread notes the signal and stops the main loop, whose
// thread then decides what to do.
//
// Blocks both signals in the calling thread and in every thread started after
// it; call it first, before anything starts a thread.
void blockInterruptSignals();

// Starts the thread that waits for the signals (once per process). While no run
// has asked for a clean end, a signal ends the process at once, as by default.
void watchInterruptSignals();

// A run that ends cleanly when interrupted says so while it lasts; calls nest.
void addCleanInterruption();
void removeCleanInterruption();

// The signal caught since the last call, or 0.
int takeInterruptSignal();

// Ends the process as the signal would have by default.
[[noreturn]] void endByInterruptSignal(int signal);

}  // namespace tvqctl
