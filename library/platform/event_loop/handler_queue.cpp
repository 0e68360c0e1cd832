#include "platform/event_loop/handler_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>

#include "platform/log/log.h"

namespace tvq::platform {

HandlerQueue::HandlerQueue() : descriptor_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

HandlerQueue::~HandlerQueue() { close(); }

void HandlerQueue::enqueue(std::unique_ptr<Task> task) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return;  // `task` goes here, outside the lock: its captures may take locks of their own.
  }
  const bool wasEmpty = tasks_.empty();
  tasks_.push_back(std::move(task));
  if (wasEmpty) signal();
}

std::size_t HandlerQueue::runWaiting() {
  std::deque<std::unique_ptr<Task>> batch;
  {
    std::lock_guard lock(mutex_);
    // Emptied and drained together: the descriptor stays readable exactly while work waits.
    batch.swap(tasks_);
    if (!batch.empty()) drainSignal();
  }
  std::size_t ran = 0;
  for (auto& task : batch) {
    try {
      task->run();
    } catch (const std::exception& error) {
      logLine(std::string("event loop handler threw: ") + error.what());
    } catch (...) {
      logLine("event loop handler threw an exception");
    }
    task.reset();
    ++ran;
  }
  return ran;
}

void HandlerQueue::close() {
  std::deque<std::unique_ptr<Task>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(tasks_);
    ::close(descriptor_);
  }
}

void HandlerQueue::signal() {
  const std::uint64_t one = 1;
  // Cannot fail short of a counter near 2^64; the descriptor is non-blocking.
  [[maybe_unused]] const auto written = ::write(descriptor_, &one, sizeof one);
}

void HandlerQueue::drainSignal() {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(descriptor_, &count, sizeof count);
}

}  // namespace tvq::platform
