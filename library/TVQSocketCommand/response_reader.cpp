#include "TVQSocketCommand/response_reader.h"

#include <type_traits>

#include "TVQSocketCommand/answer_types.h"
#include "platform/callback_boundary.h"
#include "platform/log/log.h"

namespace tvq::command {
namespace {

void call(const char* name, const std::function<void()>& callback, const AnswerValue&) {
  platform::invokeCallback(name, callback);
}

// The callback's argument is the alternative of the value that its kind decodes.
template <typename Argument>
void call(const char* name, const std::function<void(Argument)>& callback,
          const AnswerValue& value) {
  if (const auto* argument = std::get_if<std::remove_cvref_t<Argument>>(&value)) {
    platform::invokeCallback(name, callback, *argument);
  }
}

void notify(const AnswerType& row, const TVQCommandDelegate& delegate, const AnswerValue& value) {
  std::visit(
      [&](auto member) {
        if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
          call(row.callbackName, delegate.*member, value);
        }
      },
      row.callback);
}

bool codeAllowed(const AnswerType& row, const AnswerValue& value) {
  return !row.onlyForCode || value == AnswerValue(*row.onlyForCode);
}

}  // namespace

ResponseReader::ResponseReader(const platform::AtomicDelegate<TVQCommandDelegate>& delegate)
    : delegate_(delegate) {}

bool ResponseReader::dispatch(const Answer& answer) {
  const AnswerType* row = answerType(answer.type);
  // A type not in the table was read to keep the stream in step, and is dropped.
  if (!row) return false;
  if (!row->logLine.empty()) platform::logLine(std::string(row->logLine));
  if (row->kind == AnswerKind::fileRequest) return true;
  // An answer without the value its type carries reports nothing.
  if (!answer.value || !codeAllowed(*row, *answer.value)) return false;
  if (const auto delegate = delegate_.load()) notify(*row, *delegate, *answer.value);
  return false;
}

}  // namespace tvq::command
