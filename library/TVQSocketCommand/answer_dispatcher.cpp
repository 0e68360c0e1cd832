#include "TVQSocketCommand/answer_dispatcher.h"

#include "TVQSocketCommand/answer_types.h"
#include "platform/callback_boundary.h"
#include "platform/log/log.h"

namespace tvq::command {
namespace {

// The row's callback, with the value its type decodes; the table holds the
// callback's argument to that type.
template <typename Row>
void notify(const Row& row, const TVQCommandDelegate& delegate, const AnswerValue& value) {
  if constexpr (Row::hasCallback) {
    const auto& callback = delegate.*Row::callback;
    if constexpr (std::is_same_v<typename Row::Value, std::monostate>) {
      platform::invokeCallback(row.callbackName, callback);
    } else if (const auto* argument = std::get_if<typename Row::Value>(&value)) {
      platform::invokeCallback(row.callbackName, callback, *argument);
    }
  }
}

template <typename Row>
bool codeAllowed(const Row& row, const AnswerValue& value) {
  return !row.onlyForCode || value == AnswerValue(*row.onlyForCode);
}

}  // namespace

AnswerDispatcher::AnswerDispatcher(const platform::AtomicDelegate<TVQCommandDelegate>& delegate)
    : delegate_(delegate) {}

// A type not in the table was read to keep the stream in step, and is dropped.
bool AnswerDispatcher::dispatch(const Answer& answer) {
  bool asksForFile = false;
  visitAnswerRow(answer.type, [&](const auto& row) {
    if (!row.logLine.empty()) platform::logLine(std::string(row.logLine));
    if constexpr (std::remove_cvref_t<decltype(row)>::kind == AnswerKind::fileRequest) {
      asksForFile = true;
      return;
    }
    // An answer without the value its type carries reports nothing.
    if (!answer.value || !codeAllowed(row, *answer.value)) return;
    if (const auto delegate = delegate_.load()) notify(row, *delegate, *answer.value);
  });
  return asksForFile;
}

}  // namespace tvq::command
