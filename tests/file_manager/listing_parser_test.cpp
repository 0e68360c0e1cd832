/*
 * Checks the FTP listing parser against lines from several servers. It first takes the name alone
 * from Unix-style lines, then kind, size and modification time from Unix and DOS-style lines, with
 * the year of a year-less date taken relative to a fixed now. Last, it checks that feeding one
 * listing in two pieces, cut anywhere, yields the same entries in the same order.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/ftp/ftp_listing_parser.h"

namespace {

using tvq::TVQEntryKind;
using tvq::platform::entryNameOfListingLine;
using tvq::platform::entryOfListingLine;
using tvq::platform::FtpListingParser;
using Time = std::chrono::system_clock::time_point;

// Builds a UTC time point from a civil date through sys_days, so expected times compare exactly
// with the parser's; hours and minutes default to midnight.
Time utc(int year, unsigned month, unsigned day, int hours = 0, int minutes = 0) {
  using namespace std::chrono;
  return Time(sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(hours) +
              std::chrono::minutes(minutes));
}

// The time the listings below were taken at.
const Time kNow = utc(2026, 12, 14, 3, 50);

struct LineCase {
  const char* line;
  std::optional<std::string> name;
};

TEST(ListingParser, TakesTheNameOfEachKindOfLine) {
  // Only symlink lines, with a leading l, are cut at " -> "; a plain file keeps the arrow in its
  // name. Spaces inside and at the end of a name survive, but a trailing carriage return does not.
  // A line without the group column still yields its name, and a line that ends at the time has
  // none.
  const LineCase cases[] = {
      {"-rw-r--r--   1 owner    group      100000 Jan 02  2020 photo.jpg", "photo.jpg"},
      {"drwxr-xr-x 2 1000 1000 4096 Jan  2 10:30 album", "album"},
      {"-rw-r--r-- 1 o g 5 Dec 13 19:30 name with  spaces ", "name with  spaces "},
      {"lrwxrwxrwx 1 o g 7 Dec 13 19:30 link name -> target dir", "link name"},
      {"-rw-r--r-- 1 o g 5 Dec 13 19:30 plain -> file", "plain -> file"},
      {"-rw-r--r-- 1 owner 5 Dec 13 2019 no group.txt", "no group.txt"},
      {"-rw-r--r-- 1 o g 5 Dec 13 19:30 caf\xC3\xA9.jpg\r", "caf\xC3\xA9.jpg"},
      {"total 12", std::nullopt},
      {"", std::nullopt},
      {"\r", std::nullopt},
      {"-rw-r--r-- 1 o g 5 Dec 13 19:30", std::nullopt},
  };
  for (const auto& [line, name] : cases) {
    EXPECT_EQ(entryNameOfListingLine(line), name) << line;
  }
}

// size and modified are optional because a DOS folder line carries no size, and an out-of-range
// size or an impossible date leaves its field empty while the entry itself survives; server only
// labels failure messages.
struct DetailsCase {
  const char* server;
  const char* line;
  const char* name;
  TVQEntryKind kind;
  std::optional<std::uint64_t> size;
  std::optional<Time> modified;
};

TEST(ListingParser, TakesKindSizeAndTimeOfLinesFromEachServer) {
  // Year-less dates take their year from kNow, 2026-12-14 03:50: Dec 13 and Jun 20 fall in 2026,
  // Jan 2 lands in 2027, and Feb 29 in 2024. DOS two-digit years map 26 and 20 to 2026 and 2020
  // but 99 to 1999, and 12:05AM reads as 00:05. For a device node, the size is the number after
  // the comma.
  const DetailsCase cases[] = {
      {"vsftpd", "-rw-r--r--    1 1000     1000      1048576 Dec 13 19:30 photo.jpg", "photo.jpg",
       TVQEntryKind::file, 1048576, utc(2026, 12, 13, 19, 30)},
      {"vsftpd", "drwxr-xr-x    2 1000     1000         4096 Jan 02  2020 album", "album",
       TVQEntryKind::folder, 4096, utc(2020, 1, 2)},
      {"pyftpdlib", "-rw-r--r--   1 owner    group          12 Jun 20 08:05 name with  spaces ",
       "name with  spaces ", TVQEntryKind::file, 12, utc(2026, 6, 20, 8, 5)},
      {"pyftpdlib", "lrwxrwxrwx   1 owner    group           6 Mar 01  2024 latest -> v2/a b",
       "latest", TVQEntryKind::link, 6, utc(2024, 3, 1)},
      {"proftpd", "-rw-r--r--   1 ftp      ftp      5368709120 Jan  2 12:34 big.mp4", "big.mp4",
       TVQEntryKind::file, 5368709120ULL, utc(2027, 1, 2, 12, 34)},
      {"pure-ftpd", "-rw-r--r--    1 1000       1000              0 Feb 29 23:59 leap.txt",
       "leap.txt", TVQEntryKind::file, 0, utc(2024, 2, 29, 23, 59)},
      {"no group", "-rw-r--r-- 1 owner 5 Dec 13 2019 no group.txt", "no group.txt",
       TVQEntryKind::file, 5, utc(2019, 12, 13)},
      {"device node", "crw-rw-rw- 1 root root 1, 3 Dec 13 19:30 null", "null", TVQEntryKind::other,
       3, utc(2026, 12, 13, 19, 30)},
      {"no such day", "-rw-r--r-- 1 o g 7 Feb 30  2020 odd", "odd", TVQEntryKind::file, 7,
       std::nullopt},
      {"size too big", "-rw-r--r-- 1 o g 99999999999999999999 Dec 13 19:30 huge", "huge",
       TVQEntryKind::file, std::nullopt, utc(2026, 12, 13, 19, 30)},
      {"IIS", "12-13-26  07:30PM                 1234 photo.jpg", "photo.jpg", TVQEntryKind::file,
       1234, utc(2026, 12, 13, 19, 30)},
      {"IIS", "01-02-20  10:30AM       <DIR>          my album", "my album", TVQEntryKind::folder,
       std::nullopt, utc(2020, 1, 2, 10, 30)},
      {"IIS", "07-04-99  12:05AM                    0 midnight.txt\r", "midnight.txt",
       TVQEntryKind::file, 0, utc(1999, 7, 4, 0, 5)},
      {"IIS four-digit year", "03-15-2024  12:45PM  77 noon -> not a link", "noon -> not a link",
       TVQEntryKind::file, 77, utc(2024, 3, 15, 12, 45)},
      {"DOS 24-hour", "03-15-24  18:45  <DIR>  late", "late", TVQEntryKind::folder, std::nullopt,
       utc(2024, 3, 15, 18, 45)},
  };
  for (const auto& c : cases) {
    // ASSERT ends the test when no entry comes, since the checks below dereference it.
    const auto entry = entryOfListingLine(c.line, kNow);
    ASSERT_TRUE(entry) << c.server << ": " << c.line;
    EXPECT_EQ(entry->name, c.name) << c.line;
    EXPECT_EQ(entry->kind, c.kind) << c.line;
    EXPECT_EQ(entry->size, c.size) << c.line;
    EXPECT_EQ(entry->modified, c.modified) << c.line;
  }
}

TEST(ListingParser, TakesNoEntryFromMalformedDosLines) {
  // Each line breaks one DOS rule: no name, a type word other than <DIR>, slashes with month 13,
  // hour 13 with PM, minute 60, or a one-digit year.
  for (const char* line : {"12-13-26  07:30PM                 1234", "12-13-26  07:30PM  <FILE> a",
                           "13/13/26  07:30PM  12 a", "12-13-26  13:30PM  12 a",
                           "12-13-26  7:60  12 a", "12-13-2  07:30PM  12 a"}) {
    EXPECT_FALSE(entryOfListingLine(line, kNow)) << line;
  }
}

TEST(ListingParser, KeepsTheServersOrderWherePiecesEndMidLine) {
  const std::string listing =
      "total 3\n"
      "-rw-r--r-- 1 o g 5 Dec 13 19:30 zeta\n"
      "drwxr-xr-x 2 o g 4096 Dec 13 19:30 alpha dir\n"
      "-rw-r--r-- 1 o g 5 Dec 13 19:30 mid";
  const std::vector<std::string> expected = {"zeta", "alpha dir", "mid"};
  // Every cut from 0 to the full length is tried, so a piece may be empty or end mid-line or at a
  // newline. The last line has no newline and must still come out of finish(), and the expected
  // order is the server's, not sorted.
  for (std::size_t cut = 0; cut <= listing.size(); ++cut) {
    FtpListingParser parser;
    parser.feed(std::string_view(listing).substr(0, cut));
    parser.feed(std::string_view(listing).substr(cut));
    std::vector<std::string> names;
    for (const auto& entry : parser.finish()) names.push_back(entry.name);
    EXPECT_EQ(names, expected) << "cut at " << cut;
  }
}

}  // namespace
