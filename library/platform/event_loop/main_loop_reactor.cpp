#include "platform/event_loop/main_loop_reactor.h"

#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <atomic>

#include "platform/event_loop/main_loop.h"
#include "platform/event_loop/reactor.h"

namespace tvq::platform {
namespace {

class ReactorOnMainContext {
 public:
  ReactorOnMainContext() {
    reactor_->unsetOnlyBeforeWaits();
    waitReadable();
  }

  const std::shared_ptr<Reactor>& reactor() const { return reactor_; }

 private:
  // A wait finds the descriptor readable as long as anything is ready in the
  // reactor, what a dispatch left included.
  void waitReadable() {
    watch_.async_wait(asio::posix::stream_descriptor::wait_read, [this](std::error_code error) {
      if (error) return;
      reactor_->dispatch();
      waitReadable();
    });
  }

  const std::shared_ptr<Reactor> reactor_ = std::make_shared<Reactor>();
  // Its own copy of the descriptor, which it would close if it ever went.
  asio::posix::stream_descriptor watch_{mainContext(), ::dup(reactor_->descriptor())};
};

std::atomic<ReactorOnMainContext*> made{nullptr};

}  // namespace

const std::shared_ptr<Reactor>& mainReactor() {
  static auto* const instance = new ReactorOnMainContext;
  made.store(instance, std::memory_order_release);
  return instance->reactor();
}

void beforeMainLoopWaits() {
  if (auto* instance = made.load(std::memory_order_acquire)) instance->reactor()->unsetIfIdle();
}

}  // namespace tvq::platform
