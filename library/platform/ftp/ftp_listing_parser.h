#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvq/TVQCompletion.h"

namespace tvq::platform {

// One listed entry; its name holds the server's bytes.
using FtpListingEntry = TVQFileEntry;

// Turns a directory listing, received in pieces that may end in the middle of a
// line, into its entries in order. Unix-style ("ls -l") and DOS-style (IIS)
// lines are understood, also mixed.
class FtpListingParser {
 public:
  // Year-less dates are placed relative to `now` (see TVQFileEntry::modified).
  explicit FtpListingParser(
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now())
      : now_(now) {}

  void feed(std::string_view piece);
  // Takes a last line without a line break too.
  std::vector<FtpListingEntry> finish();

 private:
  void takeLine(std::string_view line);

  std::chrono::system_clock::time_point now_;
  std::string partialLine_;
  std::vector<FtpListingEntry> entries_;
};

// The entry that one listing line describes. Its name is the server's bytes:
// everything after the date (Unix) or after the size or "<DIR>" (DOS), spaces
// included; a link gives its own name, not its target. Lines that describe no
// entry ("total 12", blank lines) give nothing.
std::optional<FtpListingEntry> entryOfListingLine(
    std::string_view line,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The same, the name alone.
std::optional<std::string> entryNameOfListingLine(std::string_view line);

}  // namespace tvq::platform
