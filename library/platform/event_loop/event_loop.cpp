#include <memory>

#include "platform/event_loop/event_loop_access.h"
#include "platform/event_loop/handler_queue.h"
#include "platform/event_loop/io_thread.h"
#include "platform/event_loop/main_loop.h"
#include "platform/event_loop/main_loop_reactor.h"
#include "platform/event_loop/queue_executor.h"
#include "platform/event_loop/reactor.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQMainLoop.h"

namespace tvq {

class EventLoop::Impl {
 public:
  // The main loop: its reactor, which serves the command channels' sockets
  // and timers, is dispatched from the main context; Asio's objects (the FTP
  // clients') wait and run their handlers there too.
  Impl() : reactor_(platform::mainReactor()), executor_(platform::mainContext().get_executor()) {}

  // An app's loop: its reactor serves the sockets and timers made for it on
  // the app's thread. Asio's objects on it (the FTP clients') wait on the I/O
  // thread and run their handlers through the reactor's queue.
  explicit Impl(std::shared_ptr<platform::Reactor> reactor)
      : reactor_(std::move(reactor)),
        external_(true),
        executor_(platform::QueueExecutor(reactor_->queue(), platform::IoThread::context())) {
    platform::IoThread::acquire();
  }

  ~Impl() {
    if (!external_) return;
    // Handlers still waiting belong to objects that are gone; they go here, on
    // the app's thread, and whatever the I/O thread still sends is dropped.
    reactor_->close();
    platform::IoThread::release();
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  int descriptor() const { return external_ ? reactor_->descriptor() : -1; }
  std::size_t dispatch() const { return external_ ? reactor_->dispatch() : mainloop::poll(); }
  const asio::any_io_executor& executor() const { return executor_; }
  const std::shared_ptr<platform::Reactor>& reactor() const { return reactor_; }

 private:
  std::shared_ptr<platform::Reactor> reactor_;
  // Driven by an app through descriptor() and dispatch(), not by the main context.
  bool external_ = false;
  asio::any_io_executor executor_;
};

EventLoop::EventLoop(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

EventLoop EventLoop::mainloop() {
  // Never destroyed, like the main context it stands for.
  static auto* instance = new std::shared_ptr<Impl>(std::make_shared<Impl>());
  return EventLoop(*instance);
}

EventLoop EventLoop::external() {
  return EventLoop(std::make_shared<Impl>(std::make_shared<platform::Reactor>()));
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
