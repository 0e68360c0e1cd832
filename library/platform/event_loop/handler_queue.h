#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace tvq::platform {

// Work handed from any thread to a loop's thread (the app's own loop, or the
// library's main loop). The loop's reactor watches descriptor(), an eventfd
// that is readable exactly while work waits: it is written only when the queue
// goes from empty to non-empty, so an idle library never wakes the loop.
class HandlerQueue {
 public:
  HandlerQueue();
  ~HandlerQueue();
  HandlerQueue(const HandlerQueue&) = delete;
  HandlerQueue& operator=(const HandlerQueue&) = delete;

  int descriptor() const { return descriptor_; }

  // Thread-safe. After close() the work is dropped where it was given.
  template <typename F>
  void push(F&& work) {
    enqueue(std::make_unique<Work<std::decay_t<F>>>(std::forward<F>(work)));
  }

  // Runs the work waiting now on the calling thread; work queued meanwhile waits
  // for the next call. Never blocks on anything but the queue's lock.
  std::size_t runWaiting();

  // Drops the work still waiting, on the calling thread, and closes the
  // descriptor; later work is refused.
  void close();

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void run() = 0;
  };
  // Asio's handlers may be move-only, so std::function cannot hold them.
  template <typename F>
  struct Work final : Task {
    explicit Work(F&& f) : function(std::move(f)) {}
    explicit Work(const F& f) : function(f) {}
    void run() override { function(); }
    F function;
  };

  void enqueue(std::unique_ptr<Task> task);
  void signal();
  void drainSignal();

  std::mutex mutex_;
  std::deque<std::unique_ptr<Task>> tasks_;
  bool closed_ = false;
  int descriptor_ = -1;
};

}  // namespace tvq::platform
