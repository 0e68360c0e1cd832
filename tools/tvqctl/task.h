#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "tvq/TVQCompletion.h"

namespace tvqctl {

// A command's run on one device, written as straight-line code that waits for
// the library's completion handlers with co_await. Every device's task runs on
// the one main loop at the same time: while one waits, the others go on.
//
// A task starts when start() is called, or when another task awaits it; its
// value is taken with result() once done() is true.
template <typename T>
class Task {
 public:
  struct promise_type {
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> continuation;

    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    // Hands control straight to the awaiting task, if any.
    auto final_suspend() noexcept {
      struct Resume {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> done) noexcept {
          auto next = done.promise().continuation;
          return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
      };
      return Resume{};
    }
    void return_value(T result) { value = std::move(result); }
    void unhandled_exception() { error = std::current_exception(); }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  void start() { handle_.resume(); }
  bool done() const { return handle_.done(); }
  T result() {
    if (handle_.promise().error) std::rethrow_exception(handle_.promise().error);
    return std::move(*handle_.promise().value);
  }

  // Awaiting a task runs it; the awaiting task goes on with its value.
  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> waiting) noexcept {
    handle_.promise().continuation = waiting;
    return handle_;
  }
  T await_resume() { return result(); }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}

  std::coroutine_handle<promise_type> handle_;
};

// What one request of the library ended with.
template <typename... Values>
struct Reply;

template <typename Value>
struct Reply<Value> {
  std::error_code error;
  Value value{};
};

template <>
struct Reply<> {
  std::error_code error;
};

// Waits for the handler of one request: `co_await ask<int>([&](auto handler) {
// command.formatSDCard(handler); })`. The library never calls a handler inside
// the call that made the request, so the task is suspended by then.
template <typename... Values, typename Start>
auto ask(Start start) {
  struct Awaiter {
    Start start;
    Reply<Values...> reply{};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
      start(tvq::TVQHandler<Values...>([this, waiting](std::error_code error, Values... values) {
        reply = Reply<Values...>{error, std::move(values)...};
        waiting.resume();
      }));
    }
    Reply<Values...> await_resume() { return std::move(reply); }
  };
  return Awaiter{std::move(start)};
}

}  // namespace tvqctl
