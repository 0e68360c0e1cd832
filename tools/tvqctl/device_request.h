#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "command_definition.h"

namespace tvqctl {

// Sends one request and waits for its answer. `install(delegate, keep)` sets the
// delegate callback that answers, which hands its value to `keep`; `send(command)`
// makes the request. `awaited()` names what a time-out waited for, and where.
template <typename T, typename Install, typename Send>
std::variant<T, Failure> askDevice(Invocation& invocation, const std::function<Awaited()>& awaited,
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

// The same for a request that only the command channel answers.
template <typename T, typename Install, typename Send>
std::variant<T, Failure> askDevice(Invocation& invocation, std::string_view awaited,
                                   Install install, Send send) {
  return askDevice<T>(
      invocation,
      [what = std::string(awaited)] {
        return Awaited{Channel::command, what};
      },
      std::move(install), std::move(send));
}

// The answer of a request that the device confirms with a result code.
Outcome resultCodeOutcome(std::variant<int, Failure> answer, std::string_view action);

}  // namespace tvqctl
