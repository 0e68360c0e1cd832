#include <memory>

#include "platform/event_loop/event_loop_access.h"
#include "platform/event_loop/handler_queue.h"
#include "platform/event_loop/io_thread.h"
#include "platform/event_loop/main_loop.h"
#include "platform/event_loop/queue_executor.h"
#include "platform/event_loop/reactor.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQMainLoop.h"

namespace tvq {

class EventLoop::Impl {
 public:
  // The reactor serves the sockets and timers made for this loop on the loop's
  // thread. Asio's objects on it (the FTP clients' timers, host lookups) wait
  // on the I/O thread and run their handlers through the reactor's queue.
  // `external`: driven by an app through descriptor() and dispatch(), not by
  // tvq::mainloop.
  Impl(std::shared_ptr<platform::Reactor> reactor, bool external)
      : reactor_(std::move(reactor)),
        external_(external),
        executor_(platform::QueueExecutor(reactor_->queue(), platform::IoThread::context())) {}

  ~Impl() {
    // Handlers still waiting belong to objects that are gone; they go here, on
    // the app's thread, and whatever the I/O thread still sends is dropped.
    if (external_) reactor_->close();
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  int descriptor() const { return external_ ? reactor_->descriptor() : -1; }
  std::size_t dispatch() const { return external_ ? reactor_->dispatch() : mainloop::poll(); }
  const asio::any_io_executor& executor() const { return executor_; }
  const std::shared_ptr<platform::Reactor>& reactor() const { return reactor_; }

 private:
  std::shared_ptr<platform::Reactor> reactor_;
  bool external_;
  asio::any_io_executor executor_;
};

EventLoop::EventLoop(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

EventLoop EventLoop::mainloop() {
  // Never destroyed, like the reactor it stands for.
  static auto* instance =
      new std::shared_ptr<Impl>(std::make_shared<Impl>(platform::mainReactor(), false));
  return EventLoop(*instance);
}

EventLoop EventLoop::external() {
  return EventLoop(std::make_shared<Impl>(std::make_shared<platform::Reactor>(), true));
}

int EventLoop::descriptor() const { return impl_->descriptor(); }

std::size_t EventLoop::dispatch() const {
  // A callback may drop the app's last handle on this loop meanwhile.
  const auto keep = impl_;
  return keep->dispatch();
}

}  // namespace tvq

namespace tvq::platform {

asio::any_io_executor EventLoopAccess::executor(const EventLoop& loop) {
  return loop.impl_->executor();
}

std::shared_ptr<Reactor> EventLoopAccess::reactor(const EventLoop& loop) {
  return loop.impl_->reactor();
}

}  // namespace tvq::platform
