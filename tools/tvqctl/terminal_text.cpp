/*
 * Escapes text for a terminal one sequence at a time, using utf8SequenceLength to keep each
 * well-formed sequence whole and hexEscape to write each escape.
 */
#include "terminal_text.h"

#include <cstdio>

#include "utf8_text.h"

namespace tvqctl {
namespace {

std::string hexEscape(const char* format, unsigned value) {
  char escaped[12];
  std::snprintf(escaped, sizeof escaped, format, value);
  return escaped;
}

}  // namespace

std::string escapedForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = utf8SequenceLength(text, at);
    // A bad lead byte is escaped alone and the scan resumes at the next byte, so one stray byte
    // does not swallow the text after it.
    if (length == 0 || lead < 0x20 || lead == 0x7F) {
      out += hexEscape("\\x%02x", lead);
      ++at;
      continue;
    }
    // U+0080 to U+009F: C1 controls, which some terminals obey as escapes.
    auto second = static_cast<unsigned char>(text[at + length - 1]);
    if (length == 2 && lead == 0xC2 && second < 0xA0) {
      out += hexEscape("\\u{%02x}", second);
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace tvqctl
