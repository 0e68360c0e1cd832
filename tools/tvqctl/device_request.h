#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "command_definition.h"

namespace tvqctl {

// Sends one request and waits for its answer. `install(delegate, keep)` sets the
// delegate callback that answers, which hands its value to `keep`; `send(command)`
// makes the request.
template <typename T, typename Install, typename Send>
std::variant<T, Failure> askDevice(Invocation& invocation, std::string_view awaited,
                                   Install install, Send send) {
  DeviceSession& session = invocation.session();
  std::optional<T> answer;
  auto delegate = session.newCommandDelegate();
  install(*delegate, [&answer](T value) { answer = std::move(value); });
  session.command().setDelegate(delegate);
  send(session.command());
  if (auto failure = session.waitUntil([&] { return answer.has_value(); }, awaited)) {
    return *failure;
  }
  return std::move(*answer);
}

// The answer of a request that the device confirms with a result code.
Outcome resultCodeOutcome(std::variant<int, Failure> answer, std::string_view action);

}  // namespace tvqctl
