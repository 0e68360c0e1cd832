// The conversion of listed names: each name the FTP client delivers is a server
// name read byte by byte as Mac OS Roman. Every name must yield exactly one text,
// in order, always valid UTF-8: the server's bytes when they are UTF-8, the
// delivered reading otherwise. Arbitrary texts, not from the client, must still
// give one text each.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "TVQFileManager/listing_names.h"
#include "platform/text/mac_roman.h"
#include "platform/text/utf8.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool isUtf8(const std::string& text) {
  return tvq::platform::isValidUtf8(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::string> serverNames;
  std::vector<std::string> delivered;
  while (input.remaining_bytes() > 0 && serverNames.size() < 64) {
    serverNames.push_back(input.ConsumeRandomLengthString(64));
    delivered.push_back(tvq::platform::macRomanToUtf8(serverNames.back()));
  }

  const auto names = tvq::namesAsUtf8(delivered);
  require(names.size() == delivered.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    require(isUtf8(names[i]));
    require(names[i] == (isUtf8(serverNames[i]) ? serverNames[i] : delivered[i]));
  }

  const auto arbitrary = tvq::namesAsUtf8(serverNames);
  require(arbitrary.size() == serverNames.size());
  for (std::size_t i = 0; i < arbitrary.size(); ++i) {
    if (isUtf8(serverNames[i])) require(isUtf8(arbitrary[i]));
  }
  return 0;
}
