#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "command_definition.h"
#include "diagnosis.h"

namespace tvqctl {

// Sends one request and waits for its own answer: `send(command, handler)`
// makes the request with the handler. `awaited` names what a time-out waited
// for on the command channel.
//
// Coroutines here take no parameter by value that has a destructor: GCC 12
// may destroy such a parameter twice when the argument is a temporary.
template <typename T, typename Send>
Task<std::variant<T, Failure>> askDevice(Invocation& invocation, std::string_view awaited,
                                         Send send) {
  auto reply = co_await ask<T>(
      [&](tvq::TVQHandler<T> handler) { send(invocation.command(), std::move(handler)); });
  if (reply.error) {
    co_return requestFailed(invocation.settings(), reply.error, std::nullopt,
                            Awaited{Channel::command, std::string(awaited)},
                            invocation.options().timeout);
  }
  co_return std::move(reply.value);
}

// The same for a request answered by a frame without content: true on success.
template <typename Send>
Task<std::variant<bool, Failure>> askConfirmation(Invocation& invocation, std::string_view awaited,
                                                  Send send) {
  auto reply = co_await ask<>(
      [&](tvq::TVQHandler<> handler) { send(invocation.command(), std::move(handler)); });
  if (reply.error) {
    co_return requestFailed(invocation.settings(), reply.error, std::nullopt,
                            Awaited{Channel::command, std::string(awaited)},
                            invocation.options().timeout);
  }
  co_return true;
}

// The answer of a request that the device confirms with a result code.
Outcome resultCodeOutcome(std::variant<int, Failure> answer, std::string_view action);

}  // namespace tvqctl
