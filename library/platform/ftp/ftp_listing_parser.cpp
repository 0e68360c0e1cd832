/*
 * Parses FTP directory listings into entries with name, kind, size and modification time.
 * FtpListingParser::feed gathers received pieces into whole lines at each '\n' and keeps an
 * unfinished tail in partialLine_ until more arrives or finish() takes it. Each line goes through
 * entryOfListingLine, which strips a trailing '\r' and tries the Unix "ls -l" layout before the
 * DOS layout. Both layouts split the line into blank-separated fields by offset, check them with
 * the small digit, month and time parsers, and build time points through instant(). Unix dates
 * without a year are placed relative to the parser's `now`, and lines that neither layout accepts
 * are dropped.
 */
#include "platform/ftp/ftp_listing_parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace tvq::platform {
namespace {

using Clock = std::chrono::system_clock;

// Half-open byte offsets [begin, end) of one blank-separated column within its line.
struct Field {
  std::size_t begin;
  std::size_t end;
};

// A time of day as a listing gives it.
struct TimeOfDay {
  int hours = 0;
  int minutes = 0;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// True when the whole text is decimal digits and its length lies within [minimum, maximum]; empty
// text passes only with a minimum of 0.
bool isDigits(std::string_view text, std::size_t minimum, std::size_t maximum) {
  return text.size() >= minimum && text.size() <= maximum &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Digits only; nothing when the text holds anything else or does not fit.
std::optional<std::uint64_t> numberOf(std::string_view text) {
  if (!isDigits(text, 1, text.size())) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports result_out_of_range when the value exceeds what a uint64 holds, for example
  // twenty nines, and that gives nothing here.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Nothing is checked here: callers pass only text that isDigits accepted, at most four digits, so
// the sum cannot overflow.
int smallNumberOf(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// 1 to 12 for "Jan" to "Dec", 0 otherwise.
unsigned monthNumber(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The match is exact and case-sensitive, so "jan" or "JAN" give 0.
  const auto it = std::find(kMonths.begin(), kMonths.end(), text);
  return it == kMonths.end() ? 0 : static_cast<unsigned>(it - kMonths.begin() + 1);
}

// "H:MM" or "HH:MM", optionally followed by "AM" or "PM" when `twelveHour` allows it.
std::optional<TimeOfDay> timeOfDay(std::string_view text, bool twelveHour) {
  std::optional<bool> afternoon;
  // A suffix counts only with something before it; without a suffix the text is read as a 24-hour
  // time.
  if (twelveHour && text.size() > 2) {
    const auto suffix = text.substr(text.size() - 2);
    if (suffix == "AM" || suffix == "am") afternoon = false;
    if (suffix == "PM" || suffix == "pm") afternoon = true;
    if (afternoon) text.remove_suffix(2);
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || !isDigits(text.substr(0, colon), 1, 2) ||
      !isDigits(text.substr(colon + 1), 2, 2)) {
    return std::nullopt;
  }
  TimeOfDay time{smallNumberOf(text.substr(0, colon)), smallNumberOf(text.substr(colon + 1))};
  if (afternoon) {
    if (time.hours < 1 || time.hours > 12) return std::nullopt;
    // Maps 12 AM to 0 and 12 PM to 12, so "12:05AM" is 00:05 and "1:30PM" is 13:30.
    time.hours = time.hours % 12 + (*afternoon ? 12 : 0);
  }
  // This rejects "24:00" or "7:60" in either form.
  if (time.hours > 23 || time.minutes > 59) return std::nullopt;
  return time;
}

std::optional<Clock::time_point> instant(std::chrono::year_month_day date, TimeOfDay time) {
  // An impossible date, such as February 30 or Feb 29 in a non-leap year, gives nothing.
  if (!date.ok()) return std::nullopt;
  return Clock::time_point(std::chrono::sys_days(date) + std::chrono::hours(time.hours) +
                           std::chrono::minutes(time.minutes));
}

// ls leaves the year out for times less than six months old, so the latest year
// that puts the time at most half a year after `now` is the one meant.
std::optional<Clock::time_point> instantInRecentYear(std::chrono::month month, std::chrono::day day,
                                                     TimeOfDay time, Clock::time_point now) {
  using namespace std::chrono;
  // Half of an average Gregorian year of 365.2425 days.
  constexpr auto kHalfYear = seconds(15778476);
  const auto thisYear = year_month_day(floor<days>(now)).year();
  // Going back far enough to reach a leap year for "Feb 29".
  for (auto candidate = thisYear + years(1); candidate >= thisYear - years(8);
       candidate -= years(1)) {
    // There are ten candidates, from next year back to eight years ago, and the first that exists
    // and is not past the bound wins. With `now` in early March, "Aug 30" stays in this year,
    // while "Oct 1" goes to last year.
    const auto at = instant(candidate / month / day, time);
    if (at && *at <= now + kHalfYear) return at;
  }
  return std::nullopt;
}

// Splits off at most `most` fields, so a name with blanks beyond them stays in one piece; stops
// early when the line runs out.
std::vector<Field> leadingFields(std::string_view line, std::size_t most) {
  std::vector<Field> fields;
  std::size_t pos = 0;
  while (fields.size() < most) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos == line.size()) break;
    const auto begin = pos;
    while (pos < line.size() && !isBlank(line[pos])) ++pos;
    fields.push_back({begin, pos});
  }
  return fields;
}

std::string_view fieldText(std::string_view line, Field field) {
  return line.substr(field.begin, field.end - field.begin);
}

bool isFileMode(std::string_view text) {
  // Only the type letter and the length are checked, not the permission letters.
  return text.size() >= 10 && std::string_view("-dlbcps").find(text[0]) != std::string_view::npos;
}

TVQEntryKind kindOfFileMode(char type) {
  switch (type) {
    case '-':
      return TVQEntryKind::file;
    case 'd':
      return TVQEntryKind::folder;
    case 'l':
      return TVQEntryKind::link;
    default:
      // Block and character devices, pipes and sockets ('b', 'c', 'p', 's').
      return TVQEntryKind::other;
  }
}

// "-rw-r--r-- 1 owner group 100 Jan 02  2020 name": the date (month, day, time
// or year) ends the columns; servers differ in the columns before it (some
// leave out the group), and the size stands right before the date.
std::optional<FtpListingEntry> unixEntry(std::string_view line, Clock::time_point now) {
  // Nine columns: a device node gives two numbers in place of a size.
  const auto fields = leadingFields(line, 9);
  auto text = [&](std::size_t i) { return fieldText(line, fields[i]); };
  if (fields.empty() || !isFileMode(text(0))) return std::nullopt;
  // Tries each column from 3 on as the month until month, day and time-or-year fit, so the size at
  // month - 1 stands at column 2 or later. The date must end within the nine columns taken.
  for (std::size_t month = 3; month + 2 < fields.size(); ++month) {
    const auto monthNo = monthNumber(text(month));
    const auto dayText = text(month + 1);
    const auto timeOrYear = text(month + 2);
    const auto time = timeOfDay(timeOrYear, false);
    if (monthNo == 0 || !isDigits(dayText, 1, 2) || (!time && !isDigits(timeOrYear, 4, 4))) {
      continue;
    }
    // Skips exactly the one blank after the date; any further leading blanks belong to the name.
    const auto nameBegin = fields[month + 2].end + 1;
    if (nameBegin >= line.size()) return std::nullopt;
    FtpListingEntry entry;
    entry.kind = kindOfFileMode(text(0)[0]);
    std::string_view name = line.substr(nameBegin);
    // Cuts at the first " -> ", dropping the link's target.
    if (entry.kind == TVQEntryKind::link) name = name.substr(0, name.find(" -> "));
    entry.name = std::string(name);
    // A size column that is not a plain number leaves the size empty.
    entry.size = numberOf(text(month - 1));
    const auto day = std::chrono::day(static_cast<unsigned>(smallNumberOf(dayText)));
    // A time means a year-less date placed by instantInRecentYear; a four-digit year gives
    // midnight of that day.
    entry.modified = time ? instantInRecentYear(std::chrono::month(monthNo), day, *time, now)
                          : instant(std::chrono::year(smallNumberOf(timeOrYear)) /
                                        std::chrono::month(monthNo) / day,
                                    {});
    return entry;
  }
  return std::nullopt;
}

// "MM-DD-YY" or "MM-DD-YYYY"; two-digit years from 70 on are of the 1900s.
std::optional<std::chrono::year_month_day> dosDate(std::string_view text) {
  // The text from column 6 on must be exactly two or four digits, so "01-02-2020x" fails.
  if (text.size() < 8 || text[2] != '-' || text[5] != '-' || !isDigits(text.substr(0, 2), 2, 2) ||
      !isDigits(text.substr(3, 2), 2, 2) ||
      (!isDigits(text.substr(6), 2, 2) && !isDigits(text.substr(6), 4, 4))) {
    return std::nullopt;
  }
  auto year = smallNumberOf(text.substr(6));
  // Only the eight-character form has a two-digit year: "01-02-69" is 2069 and "01-02-70" is 1970.
  if (text.size() == 8) year += year < 70 ? 2000 : 1900;
  // Month and day are not range-checked here; instant() rejects a date such as "13-40-20".
  return std::chrono::year(year) /
         std::chrono::month(static_cast<unsigned>(smallNumberOf(text.substr(0, 2)))) /
         std::chrono::day(static_cast<unsigned>(smallNumberOf(text.substr(3, 2))));
}

// "01-02-20  10:30AM       <DIR>          album" or "... 1234 photo.jpg": the
// name is what follows the blanks after the size or "<DIR>".
std::optional<FtpListingEntry> dosEntry(std::string_view line) {
  const auto fields = leadingFields(line, 3);
  if (fields.size() < 3) return std::nullopt;
  const auto date = dosDate(fieldText(line, fields[0]));
  const auto time = timeOfDay(fieldText(line, fields[1]), true);
  const auto sizeOrDir = fieldText(line, fields[2]);
  const auto size = numberOf(sizeOrDir);
  if (!date || !time || (!size && sizeOrDir != "<DIR>")) return std::nullopt;
  auto nameBegin = fields[2].end;
  while (nameBegin < line.size() && isBlank(line[nameBegin])) ++nameBegin;
  if (nameBegin >= line.size()) return std::nullopt;
  FtpListingEntry entry;
  entry.name = std::string(line.substr(nameBegin));
  // A size means a file; otherwise field 2 was "<DIR>".
  entry.kind = size ? TVQEntryKind::file : TVQEntryKind::folder;
  entry.size = size;
  entry.modified = instant(*date, *time);
  return entry;
}

}  // namespace

std::optional<FtpListingEntry> entryOfListingLine(std::string_view line, Clock::time_point now) {
  // Only one '\r' is removed, the one that CRLF line ends leave after feed() splits at '\n'.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The Unix form is tried first, and a line it rejects may still be a DOS line.
  if (auto entry = unixEntry(line, now)) return entry;
  return dosEntry(line);
}

std::optional<std::string> entryNameOfListingLine(std::string_view line) {
  // Uses the current time, which affects only the entry's date, not its name.
  auto entry = entryOfListingLine(line);
  if (!entry) return std::nullopt;
  return std::move(entry->name);
}

void FtpListingParser::feed(std::string_view piece) {
  std::size_t lineEnd;
  // Each '\n' completes the line begun by earlier pieces: "ab" followed by "c\nd" takes "abc" and
  // keeps "d" waiting.
  while ((lineEnd = piece.find('\n')) != std::string_view::npos) {
    partialLine_.append(piece.substr(0, lineEnd));
    takeLine(partialLine_);
    partialLine_.clear();
    piece.remove_prefix(lineEnd + 1);
  }
  partialLine_.append(piece);
}

std::vector<FtpListingEntry> FtpListingParser::finish() {
  if (!partialLine_.empty()) takeLine(partialLine_);
  partialLine_.clear();
  return std::move(entries_);
}

void FtpListingParser::takeLine(std::string_view line) {
  // Entries keep the order of their lines; a line that yields no entry is dropped.
  if (auto entry = entryOfListingLine(line, now_)) entries_.push_back(std::move(*entry));
}

}  // namespace tvq::platform
