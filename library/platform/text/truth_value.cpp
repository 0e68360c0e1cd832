/*
 * Decides a boolean from the first significant character. Zeros after the sign are skipped, so
 * "000" and "-0" are false and "007" is true, while "  " or "+" alone is false.
 */
#include "platform/text/truth_value.h"

namespace tvq::platform {

bool truthValue(std::optional<std::string_view> text) {
  if (!text) return false;
  std::string_view rest = *text;
  while (!rest.empty() && (rest[0] == ' ' || (rest[0] >= '\t' && rest[0] <= '\r'))) {
    rest.remove_prefix(1);
  }
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  while (!rest.empty() && rest[0] == '0') rest.remove_prefix(1);
  if (rest.empty()) return false;
  const char first = rest[0];
  return first == 'Y' || first == 'y' || first == 'T' || first == 't' ||
         (first >= '1' && first <= '9');
}

}  // namespace tvq::platform
