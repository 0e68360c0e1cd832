// cleanUTF8 on arbitrary bytes: the result is valid UTF-8, made of input bytes in
// their order, equal to the input when that is valid, and it keeps every complete
// valid sequence: only bytes that belong to no valid sequence are dropped.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/text/clean_utf8.h"
#include "platform/text/utf8.h"
#include "tvq/TVQLog.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool isSubsequence(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  std::size_t at = 0;
  for (std::uint8_t byte : whole) {
    if (at < part.size() && part[at] == byte) ++at;
  }
  return at == part.size();
}

// From each position, the valid sequence that starts there, or nothing: drop one byte.
std::vector<std::uint8_t> validSequencesOf(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> kept;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t length = 1;
    while (length <= 4 && at + length <= bytes.size() &&
           !tvq::platform::isValidUtf8(bytes.subspan(at, length))) {
      ++length;
    }
    if (length <= 4 && at + length <= bytes.size()) {
      kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
      at += length;
    } else {
      ++at;
    }
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tvq::setLogSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto cleaned = tvq::platform::cleanUTF8(input);
  require(cleaned.has_value());
  require(tvq::platform::isValidUtf8(*cleaned));
  require(isSubsequence(*cleaned, input));
  if (tvq::platform::isValidUtf8(input))
    require(*cleaned == std::vector(input.begin(), input.end()));
  require(*cleaned == validSequencesOf(input));
  return 0;
}
