/*
 * Reads the number at the start of a text without consulting the locale: the prefix shaped like a
 * number is found by hand, and only that prefix, with its sign removed, is given to
 * std::from_chars, which takes no '+'. truncateToInt32 clamps a double to the int32 range.
 */
#include "platform/text/leading_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tvq::platform {
namespace {

// White space as the "C" locale knows it; the app's locale must not change parsing.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view skipSpace(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && isSpace(text[at])) ++at;
  return text.substr(at);
}

std::size_t digitsAt(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end - at;
}

// Like strtof: a number too large for a float gives infinity, too small zero.
float outOfFloatRange(std::string_view number) {
  double wide = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), wide,
                                            std::chars_format::general);
  (void)end;
  // No sign reaches here, so a '-' can only belong to the exponent. If the double holds the value,
  // above 1 means float overflow ("1e39") and below means underflow ("1e-50"); if the double fails
  // too, "1e-400" gives zero and "1e400" gives infinity.
  const bool tooLarge =
      error == std::errc() ? wide > 1.0 : number.find('-') == std::string_view::npos;
  return tooLarge ? std::numeric_limits<float>::infinity() : 0.0f;
}

}  // namespace

std::int32_t leadingInt32(std::string_view text) {
  text = skipSpace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The limit is 2^31 rather than the maximum, so "-2147483648" keeps its exact magnitude.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (std::size_t at = 0; at < text.size() && isDigit(text[at]); ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > kLimit) magnitude = kLimit;  // only the clamped value matters from here
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  // Only a positive value can exceed the range: "99999999999" clamps to 2147483648 and returns
  // 2147483647, while its negative fits as -2147483648.
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

float leadingFloat(std::string_view text) {
  text = skipSpace(text);
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  const std::size_t numberStart = at;
  const std::size_t integerDigits = digitsAt(text, at);
  at += integerDigits;
  std::size_t fractionDigits = 0;
  if (at < text.size() && text[at] == '.') {
    fractionDigits = digitsAt(text, at + 1);
    // A dot counts only next to a digit: "5." and ".5" are numbers, but a lone "." is not.
    if (integerDigits + fractionDigits > 0) at += 1 + fractionDigits;
  }
  if (integerDigits + fractionDigits == 0) return 0.0f;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t exponentAt = at + 1;
    if (exponentAt < text.size() && (text[exponentAt] == '+' || text[exponentAt] == '-')) {
      ++exponentAt;
    }
    const std::size_t exponentDigits = digitsAt(text, exponentAt);
    // An exponent needs digits, so "3e+" reads as 3.
    if (exponentDigits > 0) at = exponentAt + exponentDigits;
  }
  const std::string_view number = text.substr(numberStart, at - numberStart);
  float magnitude = 0.0f;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), magnitude,
                                            std::chars_format::general);
  (void)end;
  // from_chars leaves the value unchanged when the result is out of range, so the value is
  // supplied here.
  if (error == std::errc::result_out_of_range) magnitude = outOfFloatRange(number);
  return negative ? -magnitude : magnitude;
}

std::int32_t truncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  // These checks come before the cast, because converting a double outside the int32 range is
  // undefined.
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace tvq::platform
