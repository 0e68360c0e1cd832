#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace tvq::command {

// The value an answer carries, by its kind (answer_types.h): empty, a code, a
// truth value, a text, or a text that may be absent.
using AnswerValue =
    std::variant<std::monostate, int, bool, std::string, std::optional<std::string>>;

// One answer of the device, decoded once for the delegate and for the request
// it ends. It refers to the frame's body and lives no longer than the frame.
struct Answer {
  std::uint8_t type = 0;
  std::span<const std::uint8_t> body;
  // Absent when the body lacks the value its type carries (a code answer with
  // an empty body): the delegate is not called and the request fails.
  std::optional<AnswerValue> value;
};

Answer decodeAnswer(std::uint8_t type, std::span<const std::uint8_t> body);

}  // namespace tvq::command
