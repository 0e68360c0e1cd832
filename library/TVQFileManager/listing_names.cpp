#include "TVQFileManager/listing_names.h"

#include "platform/text/mac_roman.h"
#include "platform/text/utf8.h"

namespace tvq {

std::vector<std::string> namesAsUtf8(const std::vector<std::string>& deliveredNames) {
  std::vector<std::string> names;
  names.reserve(deliveredNames.size());
  for (const auto& delivered : deliveredNames) {
    auto bytes = platform::utf8ToMacRoman(delivered);
    names.push_back(bytes && platform::isValidUtf8(*bytes) ? std::move(*bytes) : delivered);
  }
  return names;
}

}  // namespace tvq
