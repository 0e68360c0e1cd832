#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tvq/TVQCommandDelegate.h"

namespace tvq::command {

// What the body of an answer carries, and so the value that the delegate's
// callback and the request's handler both receive.
enum class AnswerKind {
  headerOnly,   // no body is read; the value is empty
  code,         // the first byte, 0 to 255, as an int; an empty body carries none
  truth,        // the truth value of the text without its key, as a bool
  percent,      // the device's brightness, 0 to 255, as a percentage text
  text,         // the text without its key; absent when not UTF-8
  info,         // the device's information text, invalid sequences dropped
  fileRequest,  // the device asks for the update file; nothing in it is examined
};

// The delegate's callback for an answer type, by its argument.
using DelegateCallback =
    std::variant<std::monostate, std::function<void()> TVQCommandDelegate::*,
                 std::function<void(int)> TVQCommandDelegate::*,
                 std::function<void(bool)> TVQCommandDelegate::*,
                 std::function<void(const std::string&)> TVQCommandDelegate::*,
                 std::function<void(const std::optional<std::string>&)> TVQCommandDelegate::*>;

// One row of the table of answer types.
struct AnswerType {
  std::uint8_t type;
  AnswerKind kind;
  // Removed from the text of the body, wherever it stands.
  std::string_view key;
  // The callback's name, as the log names it when it throws.
  const char* callbackName;
  DelegateCallback callback;
  // The callback is made only for this code (the end of a file: 1).
  std::optional<int> onlyForCode;
  // Written on every answer of this type, before the callback is looked at.
  std::string_view logLine;
};

// The row of an answer type; null for a type the device's answers never have,
// whose body is read and dropped.
const AnswerType* answerType(std::uint8_t type);

// Whether an answer of this type is its header alone, with no body to read.
bool isHeaderOnly(std::uint8_t type);

}  // namespace tvq::command
