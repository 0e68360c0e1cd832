#pragma once

#include <memory>

namespace tvq::platform {

class Reactor;

// The reactor behind tvq::mainloop: run() and its kin block in its epoll set,
// as an app's loop waits on an external loop's descriptor, so the command
// channels' sockets and timers are read and fired the same way on either loop.
// Made at the first call, never destroyed: objects that outlive main(), such
// as the shared command object, still refer to it at exit.
const std::shared_ptr<Reactor>& mainReactor();

}  // namespace tvq::platform
