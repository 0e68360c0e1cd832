#pragma once

#include <memory>

namespace tvq::platform {

class Reactor;

// The reactor of the library's own loop. The main context serves it as an
// app's loop serves the reactor of an external loop: it watches the reactor's
// descriptor and dispatches when it is readable. So the command channel runs
// the same socket and timers, read and fired the same way, on either loop.
// Made at the first call, never destroyed, like the main context.
const std::shared_ptr<Reactor>& mainReactor();

// Before the main loop blocks: no timer of the reactor's may wake it for
// nothing (see Reactor::unsetOnlyBeforeWaits). Does nothing before the reactor exists.
void beforeMainLoopWaits();

}  // namespace tvq::platform
