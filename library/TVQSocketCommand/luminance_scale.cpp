/*
 * Converts brightness between percent and the device's 0 to 255 scale with one factor, adding 0.5
 * before truncating in both directions: 50 becomes 128, and "128" becomes "50".
 */
#include "TVQSocketCommand/luminance_scale.h"

#include "platform/text/leading_number.h"

namespace tvq::command {
namespace {

constexpr double kDeviceStepsPerPercent = 2.55;

}  // namespace

std::int32_t percentToDeviceScale(std::int32_t percent) {
  return platform::truncateToInt32(percent * kDeviceStepsPerPercent + 0.5);
}

std::string deviceScaleToPercentText(const std::optional<std::string>& text) {
  // Absent text counts as device value 0 and so gives "0".
  const float deviceValue = text ? platform::leadingFloat(*text) : 0.0f;
  const double percent = static_cast<double>(deviceValue) / kDeviceStepsPerPercent + 0.5;
  return std::to_string(platform::truncateToInt32(percent));
}

}  // namespace tvq::command
