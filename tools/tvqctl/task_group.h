#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <vector>

#include "task.h"

namespace tvqctl {

// Runs several tasks at once on the main loop and goes on when the last has
// ended: `co_await allOf(tasks)`. Their values are dropped; an exception of
// one of them is thrown again once all have ended.
template <typename T>
class AllOf {
 public:
  explicit AllOf(std::vector<Task<T>>& tasks) : tasks_(tasks) {}

  bool await_ready() const noexcept { return tasks_.empty(); }
  bool await_suspend(std::coroutine_handle<> waiting) {
    waiting_ = waiting;
    // One more than the tasks, so that none can resume the waiting task while
    // the others are still being started.
    left_ = tasks_.size() + 1;
    for (auto& task : tasks_) watch(task, *this);
    return --left_ != 0;
  }
  void await_resume() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // A coroutine that nobody awaits: it frees itself when it ends.
  struct Detached {
    struct promise_type {
      Detached get_return_object() noexcept { return {}; }
      std::suspend_never initial_suspend() noexcept { return {}; }
      std::suspend_never final_suspend() noexcept { return {}; }
      void return_void() noexcept {}
      void unhandled_exception() noexcept { std::terminate(); }
    };
  };

  static Detached watch(Task<T>& task, AllOf& group) {
    try {
      (void)co_await task;
    } catch (...) {
      if (!group.error_) group.error_ = std::current_exception();
    }
    // The group may end inside resume(): nothing of it is touched afterwards.
    if (--group.left_ == 0) group.waiting_.resume();
  }

  std::vector<Task<T>>& tasks_;
  std::coroutine_handle<> waiting_;
  std::size_t left_ = 0;
  std::exception_ptr error_;
};

template <typename T>
AllOf<T> allOf(std::vector<Task<T>>& tasks) {
  return AllOf<T>(tasks);
}

}  // namespace tvqctl
