// The listing parser on a listing received in pieces. Half of the inputs are
// well-formed listings built from the fuzzer's bytes, whose names are known and
// must come back one per entry line, in order; the other half are raw bytes,
// which may give any names but the same ones however the bytes are cut.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ftp/ftp_listing_parser.h"

namespace {

using tvq::platform::FtpListingParser;

void require(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> namesOf(const std::vector<tvq::platform::FtpListingEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

std::vector<std::string> parseInPieces(std::string_view listing, FuzzedDataProvider& cuts) {
  FtpListingParser parser;
  while (!listing.empty()) {
    const auto length = cuts.remaining_bytes() > 0
                            ? cuts.ConsumeIntegralInRange<std::size_t>(1, listing.size())
                            : listing.size();
    parser.feed(listing.substr(0, length));
    listing.remove_prefix(length);
  }
  return namesOf(parser.finish());
}

std::vector<std::string> parseWhole(std::string_view listing) {
  FtpListingParser parser;
  parser.feed(listing);
  return namesOf(parser.finish());
}

// A name a server can hold: no line break, no carriage return at its end, not
// starting with a space that the columns would swallow.
std::string entryName(FuzzedDataProvider& input) {
  std::string name = input.ConsumeRandomLengthString(40);
  for (char& c : name) {
    if (c == '\n' || c == '\r') c = '_';
  }
  if (name.empty() || name[0] == ' ' || name[0] == '\t') name.insert(0, "n");
  return name;
}

std::string entryLine(FuzzedDataProvider& input, std::string& name) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const bool link = input.ConsumeBool();
  std::string line = link ? "lrwxrwxrwx" : (input.ConsumeBool() ? "drwxr-xr-x" : "-rw-r--r--");
  line += "   " + std::to_string(input.ConsumeIntegralInRange(1, 99));
  line += " ftp";
  if (input.ConsumeBool()) line += " ftp";  // some servers leave out the group
  line += " " + std::to_string(input.ConsumeIntegral<std::uint32_t>());
  line += std::string(" ") + kMonths[input.ConsumeIntegralInRange(0, 11)];
  line += " " + std::to_string(input.ConsumeIntegralInRange(1, 31));
  line += input.ConsumeBool() ? " 2024" : " 12:34";
  name = entryName(input);
  // A link's name with a space could end where its target begins; listings cannot tell.
  if (link) std::replace(name.begin(), name.end(), ' ', '_');
  line += " " + name;
  if (link) line += " -> target";
  return line;
}

void checkWellFormedListing(FuzzedDataProvider& input) {
  std::string listing;
  std::vector<std::string> expected;
  if (input.ConsumeBool()) listing += "total 12\r\n";
  const int lines = input.ConsumeIntegralInRange(0, 20);
  for (int i = 0; i < lines; ++i) {
    std::string name;
    listing += entryLine(input, name);
    expected.push_back(name);
    const bool last = i + 1 == lines;
    if (!last || input.ConsumeBool()) listing += input.ConsumeBool() ? "\r\n" : "\n";
  }
  require(parseInPieces(listing, input) == expected);
}

void checkRawListing(FuzzedDataProvider& input) {
  const std::string listing = input.ConsumeRandomLengthString(4096);
  const auto names = parseWhole(listing);
  require(parseInPieces(listing, input) == names);
  std::size_t lines = 1;
  for (char c : listing) lines += c == '\n' ? 1 : 0;
  require(names.size() <= lines);
  for (const auto& name : names) {
    require(name.find('\n') == std::string::npos && listing.find(name) != std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    checkWellFormedListing(input);
  } else {
    checkRawListing(input);
  }
  return 0;
}
