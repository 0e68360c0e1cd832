#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvq::platform {

// Turns a Unix-style directory listing ("ls -l" lines), received in pieces that
// may end in the middle of a line, into the names of its entries in order.
class FtpListingParser {
 public:
  void feed(std::string_view piece);
  // Takes a last line without a line break too.
  std::vector<std::string> finish();

 private:
  void takeLine(std::string_view line);

  std::string partialLine_;
  std::vector<std::string> names_;
};

// The name of the entry that one listing line describes, as the server's bytes:
// everything after the date, spaces included; a link gives its own name, not its
// target. Lines that describe no entry ("total 12", blank lines) give nothing.
std::optional<std::string> entryNameOfListingLine(std::string_view line);

}  // namespace tvq::platform
