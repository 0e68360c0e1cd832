#include "platform/text/clean_utf8.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "platform/log/log.h"
#include "platform/text/utf8.h"

namespace tvq::platform {
namespace {

struct ConverterCloser {
  void operator()(iconv_t converter) const { iconv_close(converter); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, ConverterCloser>;

constexpr const char* kFailureLine = "this should not happen, seriously";

// glibc's decoder lets code points above U+10FFFF through; they are as invalid
// as any other sequence the decoder of this library rejects.
std::vector<std::uint8_t> dropWhatStrictDecodingRejects(std::vector<std::uint8_t> bytes) {
  if (isValidUtf8(bytes)) return bytes;
  std::vector<std::uint8_t> kept;
  kept.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t length = 1;
    while (length <= 4 && at + length <= bytes.size() &&
           !isValidUtf8(std::span(bytes).subspan(at, length))) {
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

std::optional<std::vector<std::uint8_t>> cleanUTF8(std::span<const std::uint8_t> data) {
  // glibc's iconv aborts on a null output pointer, which is what the output
  // buffer of an empty input carries, unless the input pointer is null too.
  if (data.empty()) return std::vector<std::uint8_t>{};
  Converter converter(iconv_open("UTF-8//IGNORE", "UTF-8"));
  if (converter.get() == reinterpret_cast<iconv_t>(-1)) {
    converter.release();
    logLine(kFailureLine);
    return std::nullopt;
  }
  // Dropping input never makes the output longer.
  std::vector<std::uint8_t> output(data.size());
  auto* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data.data()));
  std::size_t inLeft = data.size();
  auto* out = reinterpret_cast<char*>(output.data());
  std::size_t outLeft = output.size();

  errno = 0;
  const std::size_t result = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
  // With //IGNORE glibc converts everything and then reports EILSEQ for what it
  // dropped; it stops with EINVAL at an incomplete sequence at the end, which is
  // just as invalid and is dropped here. Anything else is a real failure.
  const bool converted =
      result != static_cast<std::size_t>(-1) || (errno == EILSEQ && inLeft == 0) || errno == EINVAL;
  if (!converted) {
    logLine(kFailureLine);
    return std::nullopt;
  }
  output.resize(output.size() - outLeft);
  return dropWhatStrictDecodingRejects(std::move(output));
}

}  // namespace tvq::platform
