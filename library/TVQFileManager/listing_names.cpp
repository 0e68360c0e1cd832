/*
 * Converts the names in FTP listings back to UTF-8 and extracts entry names, one output per input,
 * in order.
 */
#include "TVQFileManager/listing_names.h"

#include "platform/text/mac_roman.h"
#include "platform/text/utf8.h"

namespace tvq {
namespace {

std::string nameAsUtf8(const std::string& delivered) {
  // Undoes the client's one-byte-per-character reading. The recovered bytes are kept only when
  // they are valid UTF-8; otherwise, or when utf8ToMacRoman gives nothing, the delivered text
  // stays.
  auto bytes = platform::utf8ToMacRoman(delivered);
  return bytes && platform::isValidUtf8(*bytes) ? std::move(*bytes) : delivered;
}

}  // namespace

std::vector<std::string> namesAsUtf8(const std::vector<std::string>& deliveredNames) {
  std::vector<std::string> names;
  names.reserve(deliveredNames.size());
  for (const auto& delivered : deliveredNames) names.push_back(nameAsUtf8(delivered));
  return names;
}

std::vector<TVQFileEntry> entriesAsUtf8(std::vector<TVQFileEntry> deliveredEntries) {
  // Taken by value and changed in place, so only the names differ in the returned entries.
  for (auto& entry : deliveredEntries) entry.name = nameAsUtf8(entry.name);
  return deliveredEntries;
}

std::vector<std::string> namesOf(const std::vector<TVQFileEntry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

}  // namespace tvq
