#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <functional>
#include <system_error>
#include <utility>

#include "platform/callback_boundary.h"

namespace tvq::completion {

// A handler that runs at most once: the first ending wins, later ones find it
// empty. An empty one stands for a request made without a handler.
template <typename... Args>
class OnceHandler {
 public:
  using Handler = std::function<void(std::error_code, Args...)>;

  OnceHandler() = default;
  explicit OnceHandler(Handler handler) : handler_(std::move(handler)) {}

  bool isSet() const { return static_cast<bool>(handler_); }

  // From inside a loop event: the handler runs now.
  void complete(std::error_code error, Args... args) {
    platform::invokeCallback("completion handler", take(), error, std::move(args)...);
  }
  void fail(std::error_code error) { complete(error, Args{}...); }

  // From inside a call of the app (a refused request, deinit, destruction):
  // the handler runs later on the object's loop, never inside the app's own call.
  void completeLater(const asio::any_io_executor& loop, std::error_code error, Args... args) {
    Handler handler = take();
    if (!handler) return;
    asio::post(loop, [handler = std::move(handler), error, ... args = std::move(args)]() mutable {
      platform::invokeCallback("completion handler", handler, error, std::move(args)...);
    });
  }
  void failLater(const asio::any_io_executor& loop, std::error_code error) {
    completeLater(loop, error, Args{}...);
  }

 private:
  Handler take() {
    Handler handler;
    handler.swap(handler_);
    return handler;
  }

  Handler handler_;
};

}  // namespace tvq::completion
