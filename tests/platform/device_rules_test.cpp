#include <gtest/gtest.h>

#include <string_view>

#include "tvq/TVQDeviceRules.h"
#include "tvq/TVQDeviceSettings.h"

namespace tvq::test {
namespace {

struct NameCase {
  std::string_view name;
  bool stays;
  bool namesEntry;
};

TEST(DeviceRules, MediaFolderNames) {
  constexpr NameCase cases[] = {
      {"clip.mp4", true, true},   {"album/2024/photo.jpg", true, true},
      {"album/", true, true},     {"./album", true, true},
      {"a..b", true, true},       {"..hidden", true, true},
      {"", true, false},          {".", true, false},
      {"./", true, false},        {"..", false, false},
      {"../x", false, false},     {"album/../../x", false, false},
      {"album/..", false, false}, {"/etc/passwd", false, false},
      {"/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(staysInMediaFolder(c.name), c.stays) << c.name;
    EXPECT_EQ(namesEntryInMediaFolder(c.name), c.namesEntry) << c.name;
  }
}

TEST(DeviceRules, MediaFileNamesByTheirEndingAlone) {
  for (std::string_view name : {"clip.mp4", "a.jpeg", "a.jpg", "a.png", ".mp4", "x.avi.png"}) {
    EXPECT_TRUE(namesMediaFile(name)) << name;
  }
  for (std::string_view name : {"clip.MP4", "clip.avi", "", "mp4", "clip.mp4 "}) {
    EXPECT_FALSE(namesMediaFile(name)) << name;
  }
}

TEST(DeviceRules, SettingsStartFromTheDevicesDefaults) {
  const DeviceSettings settings;
  EXPECT_EQ(settings.commandPort, 9910);
  EXPECT_EQ(settings.ftpPort, 21);
  EXPECT_EQ(settings.ftpUser, kDefaultFtpUser);
  EXPECT_EQ(kMaxPayloadBytes, 1017u);
}

}  // namespace
}  // namespace tvq::test
