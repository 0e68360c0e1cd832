/*
 * Checks the device's naming rules against tables of names and expected verdicts: which paths stay
 * inside the media folder and name an entry there, which endings mark a media file, which names
 * the card cannot hold and which names clash on it by case alone. It also pins the default
 * settings values. Each table loop reports the failing name, so one run shows every wrong verdict.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tvq/TVQCardNames.h"
#include "tvq/TVQDeviceRules.h"
#include "tvq/TVQDeviceSettings.h"

namespace tvq::test {
namespace {

// Expected verdicts for one name: stays for staysInMediaFolder, namesEntry for
// namesEntryInMediaFolder; in this table namesEntry is only true where stays is.
struct NameCase {
  std::string_view name;
  bool stays;
  bool namesEntry;
};

TEST(DeviceRules, MediaFolderNames) {
  // Empty, "." and "./" stay inside yet name no entry; any ".." path component leaves, even
  // "album/.." which would lead back to the folder, while ".." inside a longer component as in
  // "a..b" does not; a leading slash leaves too.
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
  // Only the last ending counts and case matters: "x.avi.png" and a bare ".mp4" pass, "clip.MP4"
  // and a trailing space fail.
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
  // The payload limit is pinned as a number so that a change to it shows up here.
  EXPECT_EQ(kMaxPayloadBytes, 1017u);
}

TEST(CardNames, NamesTheCardCannotHold) {
  // An empty expected problem means the name must pass; device names match in any case and with
  // any endings, as "Nul.tar.gz", while "console", "com0" and "lpt10" are not device names.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"photo.jpg", ""},
      {"Photo Album", ""},
      {"..hidden", ""},
      {"console.jpg", ""},
      {"com0.jpg", ""},
      {"lpt10", ""},
      {"caf\xc3\xa9.jpg", ""},
      {"what?.jpg", "holds \"?\""},
      {"a:b.jpg", "holds \":\""},
      {"a<b", "holds \"<\""},
      {"back\\slash", "holds \"\\\""},
      {"pipe|", "holds \"|\""},
      {"star*", "holds \"*\""},
      {"quote\"", "holds \"\"\""},
      {"tab\there", "control character"},
      {"del\x7f", "control character"},
      {"dot.", "ends with a dot"},
      {"space ", "ends with a dot or a space"},
      {"CON", "device name"},
      {"con.jpg", "device name"},
      {"Nul.tar.gz", "device name"},
      {"COM1.mp4", "device name"},
      {"lpt9", "device name"},
  };
  for (const auto& [name, problem] : cases) {
    const auto found = cardNameProblem(name);
    if (problem.empty()) {
      EXPECT_EQ(found, "") << name;
    } else {
      // Only a fragment of the message is required, so the full text may say more.
      EXPECT_NE(found.find(problem), std::string::npos) << name << ": " << found;
    }
  }
}

TEST(CardNames, NamesThatDifferOnlyInCaseClashAndTakeWhatTheyHoldAlong) {
  // ASCII letters are lowered while "Ä" is kept as it is.
  EXPECT_EQ(cardNameKey("Album/Ä.JPG"), "album/Ä.jpg");
  const std::vector<std::string> names = {"Album",       "album",       "Album/a.jpg",
                                          "album/A.jpg", "album/b.jpg", "x.jpg",
                                          "X.JPG",       "y.jpg",       "x.jpg/"};
  // Only the four names below are reported, in input order; names under clashing folders and
  // "x.jpg/" are not.
  const auto clashes = cardNameClashes(names);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& clash : clashes) found.emplace_back(clash.name, clash.problem);
  const std::string apart = " only in case; the card cannot keep them apart";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Album", "differs from album" + apart},
      {"album", "differs from Album" + apart},
      {"x.jpg", "differs from X.JPG" + apart},
      {"X.JPG", "differs from x.jpg" + apart},
  };
  EXPECT_EQ(found, expected);
  // The same name in different folders is no clash.
  EXPECT_TRUE(cardNameClashes({"a.jpg", "b.jpg", "album/a.jpg"}).empty());
  const auto three = cardNameClashes({"a.jpg", "A.jpg", "A.JPG"});
  ASSERT_EQ(three.size(), 3u);
  // In a group of three, each name lists all the others in input order.
  EXPECT_EQ(three[1].problem, "differs from a.jpg, A.JPG" + apart);
}

}  // namespace
}  // namespace tvq::test
