#include "platform/ftp/ftp_listing_parser.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tvq::platform {
namespace {

struct Field {
  std::size_t begin;
  std::size_t end;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isDigits(std::string_view text, std::size_t minimum, std::size_t maximum) {
  return text.size() >= minimum && text.size() <= maximum &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool isMonth(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::find(kMonths.begin(), kMonths.end(), text) != kMonths.end();
}

bool isTimeOrYear(std::string_view text) {
  if (isDigits(text, 4, 4)) return true;
  const auto colon = text.find(':');
  return colon != std::string_view::npos && isDigits(text.substr(0, colon), 1, 2) &&
         isDigits(text.substr(colon + 1), 2, 2);
}

bool isFileMode(std::string_view text) {
  return text.size() >= 10 && std::string_view("-dlbcps").find(text[0]) != std::string_view::npos;
}

// The fields before the name, at most as many as a line with owner and group has.
std::vector<Field> leadingFields(std::string_view line) {
  std::vector<Field> fields;
  std::size_t pos = 0;
  while (fields.size() < 8) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos == line.size()) break;
    const auto begin = pos;
    while (pos < line.size() && !isBlank(line[pos])) ++pos;
    fields.push_back({begin, pos});
  }
  return fields;
}

}  // namespace

std::optional<std::string> entryNameOfListingLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto fields = leadingFields(line);
  auto text = [&](std::size_t i) {
    return line.substr(fields[i].begin, fields[i].end - fields[i].begin);
  };
  if (fields.empty() || !isFileMode(text(0))) return std::nullopt;
  // The date (month, day, time or year) ends the columns; servers differ in the
  // columns before it (some leave out the group).
  for (std::size_t month = 3; month + 2 < fields.size(); ++month) {
    if (!isMonth(text(month)) || !isDigits(text(month + 1), 1, 2) ||
        !isTimeOrYear(text(month + 2))) {
      continue;
    }
    const auto nameBegin = fields[month + 2].end + 1;
    if (nameBegin >= line.size()) return std::nullopt;
    std::string_view name = line.substr(nameBegin);
    if (text(0)[0] == 'l') name = name.substr(0, name.find(" -> "));
    return std::string(name);
  }
  return std::nullopt;
}

void FtpListingParser::feed(std::string_view piece) {
  std::size_t lineEnd;
  while ((lineEnd = piece.find('\n')) != std::string_view::npos) {
    partialLine_.append(piece.substr(0, lineEnd));
    takeLine(partialLine_);
    partialLine_.clear();
    piece.remove_prefix(lineEnd + 1);
  }
  partialLine_.append(piece);
}

std::vector<std::string> FtpListingParser::finish() {
  if (!partialLine_.empty()) takeLine(partialLine_);
  partialLine_.clear();
  return std::move(names_);
}

void FtpListingParser::takeLine(std::string_view line) {
  if (auto name = entryNameOfListingLine(line)) names_.push_back(std::move(*name));
}

}  // namespace tvq::platform
