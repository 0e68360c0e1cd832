/*
 * Checks the mapping between whole percentages and the device's 0 to 255 brightness scale in both
 * directions. It also checks that every percentage from 0 to 100 comes back unchanged.
 */
#include "TVQSocketCommand/luminance_scale.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tvq::command {
namespace {

// Double precision makes 2.55 slightly less than itself, hence 50 -> 127, 90 -> 229.
TEST(LuminanceScale, PercentagesMapToTheDeviceScaleAsDoublePrecisionGivesThem) {
  const std::vector<std::pair<int, int>> cases = {
      {0, 0}, {1, 3}, {10, 26}, {25, 64}, {50, 127}, {75, 191}, {90, 229}, {99, 252}, {100, 255}};
  for (const auto& [percent, device] : cases) {
    EXPECT_EQ(percentToDeviceScale(percent), device) << percent;
  }
}

TEST(LuminanceScale, DeviceValuesComeBackAsWholePercentages) {
  // 127 reads back as 50 (127 / 2.55 ≈ 49.8), so readings round to the nearest whole percent.
  // Surrounding spaces are tolerated, and absent, empty or non-numeric text reads as 0.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"255", "100"}, {"128", "50"},  {"127", "50"}, {"3", "1"}, {"1", "0"},
      {"0", "0"},     {" 64 ", "25"}, {"x", "0"},    {"", "0"},  {std::nullopt, "0"},
  };
  for (const auto& [text, percent] : cases) {
    EXPECT_EQ(deviceScaleToPercentText(text), percent) << text.value_or("absent");
  }
}

TEST(LuminanceScale, EveryPercentageSurvivesTheRoundTrip) {
  for (int percent = 0; percent <= 100; ++percent) {
    EXPECT_EQ(deviceScaleToPercentText(std::to_string(percentToDeviceScale(percent))),
              std::to_string(percent));
  }
}

}  // namespace
}  // namespace tvq::command
