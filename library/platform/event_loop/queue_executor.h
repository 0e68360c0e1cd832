#pragma once

#include <asio/execution.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <utility>

#include "platform/event_loop/handler_queue.h"

namespace tvq::platform {

// The Asio executor of every loop. I/O objects made with it wait on `io` (the
// library's I/O thread), and the handlers of their operations, and whatever
// is posted to it, run on the loop's thread through the queue.
class QueueExecutor {
 public:
  QueueExecutor(std::shared_ptr<HandlerQueue> queue, asio::io_context& io)
      : queue_(std::move(queue)), io_(&io) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept { return *io_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  QueueExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <typename F>
  void execute(F&& work) const {
    queue_->push(std::forward<F>(work));
  }

  friend bool operator==(const QueueExecutor& a, const QueueExecutor& b) noexcept {
    return a.queue_ == b.queue_;
  }
  friend bool operator!=(const QueueExecutor& a, const QueueExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  std::shared_ptr<HandlerQueue> queue_;
  asio::io_context* io_;
};

}  // namespace tvq::platform
