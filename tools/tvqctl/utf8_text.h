#pragma once

#include <cstddef>
#include <string_view>

namespace tvqctl {

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0 when
// the bytes there form none (stray, overlong, surrogate or cut-off sequences).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

bool isValidUtf8(std::string_view text);

}  // namespace tvqctl
