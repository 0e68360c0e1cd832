/*
 * Checks the text helpers: Mac OS Roman decoding and encoding round-trip every byte and refuse
 * what has no Mac OS Roman form. namesAsUtf8 turns names delivered in their Mac OS Roman reading
 * back into UTF-8 where the underlying bytes allow it, and path strings split into a last
 * component and a parent.
 */
#include <gtest/gtest.h>

#include "TVQFileManager/listing_names.h"
#include "platform/text/mac_roman.h"
#include "platform/text/path_component.h"

namespace {

using namespace tvq::platform;

TEST(MacRoman, EveryByteReadsAsOneCharacterAndEncodesBack) {
  std::string allBytes;
  for (int byte = 0; byte < 256; ++byte) allBytes += static_cast<char>(byte);
  EXPECT_EQ(utf8ToMacRoman(macRomanToUtf8(allBytes)), allBytes);
  EXPECT_EQ(macRomanToUtf8("\xC3\xA9"), "\xE2\x88\x9A\xC2\xA9");  // "√©"
}

TEST(MacRoman, RefusesWhatItCannotRepresent) {
  EXPECT_EQ(utf8ToMacRoman("\xE6\x97\xA5"), std::nullopt);  // a CJK letter
  EXPECT_EQ(utf8ToMacRoman("\xFF"), std::nullopt);          // not UTF-8
  EXPECT_EQ(utf8ToMacRoman("\xC0\xAF"), std::nullopt);      // overlong "/"
}

TEST(ListingNames, ReadTheServersBytesAsUtf8AndKeepUnreadableNames) {
  const struct {
    std::string serverBytes;
    std::string appText;
  } cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"caf\xC3\xA9 \xE6\x97\xA5.jpg", "caf\xC3\xA9 \xE6\x97\xA5.jpg"},
      // Latin-1 bytes are no UTF-8: the name keeps its Mac OS Roman reading.
      {"caf\xE9.jpg", "caf\xC3\x88.jpg"},
  };
  // Names arrive as the Mac OS Roman reading of the server's bytes; namesAsUtf8 recovers those
  // bytes and uses them as UTF-8 when they form valid UTF-8.
  std::vector<std::string> delivered;
  for (const auto& item : cases) delivered.push_back(macRomanToUtf8(item.serverBytes));
  delivered.push_back("\xE6\x97\xA5");  // not a Mac OS Roman reading: passed on unchanged
  const auto names = tvq::namesAsUtf8(delivered);
  ASSERT_EQ(names.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(names[i], cases[i].appText);
  EXPECT_EQ(names.back(), "\xE6\x97\xA5");
}

TEST(PathComponent, LastComponentAndParent) {
  const struct {
    const char* path;
    const char* last;
    const char* parent;
  } cases[] = {
      {"/var/a/photo.jpg", "photo.jpg", "/var/a"},
      {"/var/a/photo.jpg/", "photo.jpg", "/var/a"},
      {"photo.jpg", "photo.jpg", ""},
      {"./sd_card/album", "album", "./sd_card"},
      {"./sd_card//album//", "album", "./sd_card"},
      {"./fw.bin", "fw.bin", "."},
      {"/photo.jpg", "photo.jpg", "/"},
  };
  // Trailing and doubled slashes are ignored, a name with no slash has an empty parent, and a name
  // directly under the root keeps "/" as its parent.
  for (const auto& [path, last, parent] : cases) {
    EXPECT_EQ(lastPathComponent(path), last) << path;
    EXPECT_EQ(parentPath(path), parent) << path;
  }
}

}  // namespace
