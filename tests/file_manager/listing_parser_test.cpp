#include <gtest/gtest.h>

#include "platform/ftp/ftp_listing_parser.h"

namespace {

using tvq::platform::entryNameOfListingLine;
using tvq::platform::FtpListingParser;

struct LineCase {
  const char* line;
  std::optional<std::string> name;
};

TEST(ListingParser, TakesTheNameOfEachKindOfLine) {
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

TEST(ListingParser, KeepsTheServersOrderWherePiecesEndMidLine) {
  const std::string listing =
      "total 3\n"
      "-rw-r--r-- 1 o g 5 Dec 13 19:30 zeta\n"
      "drwxr-xr-x 2 o g 4096 Dec 13 19:30 alpha dir\n"
      "-rw-r--r-- 1 o g 5 Dec 13 19:30 mid";
  const std::vector<std::string> expected = {"zeta", "alpha dir", "mid"};
  for (std::size_t cut = 0; cut <= listing.size(); ++cut) {
    FtpListingParser parser;
    parser.feed(std::string_view(listing).substr(0, cut));
    parser.feed(std::string_view(listing).substr(cut));
    EXPECT_EQ(parser.finish(), expected) << "cut at " << cut;
  }
}

}  // namespace
