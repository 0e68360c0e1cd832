#include <array>
#include <cstdint>
#include <string_view>

#include "TVQSocketCommand/luminance_scale.h"
#include "TVQSocketCommand/request_types.h"
#include "TVQSocketCommand/socket_command_impl.h"
#include "platform/text/leading_number.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq {
namespace {

using namespace command;

constexpr std::string_view kDisplayImageId = "100010000111";
constexpr std::string_view kSaveWord = "save";
constexpr std::uint32_t kMaxPercent = 100;
constexpr std::uint32_t kMaxDegrees = 360;

bool isGiven(const std::optional<std::string>& text) { return text && !text->empty(); }

// Negative values wrap far above any bound, so one comparison rejects them too.
bool leadingIntegerWithin(const std::string& text, std::uint32_t bound) {
  return static_cast<std::uint32_t>(platform::leadingInt32(text)) <= bound;
}

bool namesMediaFile(std::string_view name) {
  constexpr std::array<std::string_view, 4> kEndings = {".mp4", ".jpeg", ".jpg", ".png"};
  for (const std::string_view ending : kEndings) {
    if (name.ends_with(ending)) return true;
  }
  return false;
}

void appendField(std::string& fields, std::string_view key,
                 const std::optional<std::string>& value) {
  if (!isGiven(value)) return;
  if (!fields.empty()) fields += '&';
  fields += key;
  fields += '=';
  fields += *value;
}

}  // namespace

void TVQSocketCommand::getDeviceMessage() { sendCommandType(kDeviceInfoRequest, std::nullopt); }

void TVQSocketCommand::requestUploadDevice() {
  sendCommandType(kUploadDisplayEffectRequest, "DisplayImageId=" + std::string(kDisplayImageId));
}

void TVQSocketCommand::sendFileEnd() { sendCommandType(kFileEndRequest, std::nullopt); }

void TVQSocketCommand::bingUser(const std::optional<std::string>& userStr,
                                const std::optional<std::string>& nameStr,
                                const std::optional<std::string>& domainStr) {
  std::string fields;
  appendField(fields, "AdvertisersCode", userStr);
  appendField(fields, "DeviceName", nameStr);
  appendField(fields, "Domain", domainStr);
  if (!fields.empty()) sendCommandType(kBindUserRequest, fields);
}

void TVQSocketCommand::devicePower(const std::optional<std::string>& power) {
  sendCommandType(kPowerRequest, power ? std::optional("Power=" + *power) : std::nullopt);
}

void TVQSocketCommand::luminanceController(const std::optional<std::string>& luminance) {
  if (!luminance || *luminance == kSaveWord) {
    sendCommandType(kLuminanceRequest, luminance);
    return;
  }
  if (!leadingIntegerWithin(*luminance, kMaxPercent)) return;
  const std::int32_t deviceValue =
      command::percentToDeviceScale(platform::leadingInt32(*luminance));
  sendCommandType(kLuminanceRequest, "Luminance=" + std::to_string(deviceValue));
}

void TVQSocketCommand::angleController(const std::optional<std::string>& angle) {
  if (!angle || *angle == kSaveWord) {
    sendCommandType(kAngleRequest, angle);
    return;
  }
  if (!leadingIntegerWithin(*angle, kMaxDegrees)) return;
  // The device takes the caller's text itself; the number only guards the range.
  sendCommandType(kAngleRequest, "Angle=" + *angle);
}

void TVQSocketCommand::getCurrentPlayingFileName(const std::optional<std::string>& nameStr) {
  if (isGiven(nameStr) && namesMediaFile(*nameStr)) {
    sendCommandType(kPlayingFileRequest, "playing=" + *nameStr);
  } else {
    sendCommandType(kPlayingFileRequest, std::nullopt);
  }
}

void TVQSocketCommand::connectRouterSsid(const std::string& ssid, const std::string& pws) {
  sendCommandType(kConnectRouterRequest, "ssid=" + ssid + "&pass=" + pws + "&encry=2");
}

void TVQSocketCommand::formatSDCard() { sendCommandType(kFormatRequest, std::nullopt); }

void TVQSocketCommand::setWiFiName(const std::optional<std::string>& name) {
  sendCommandType(kWiFiNameRequest, name ? "wifiname=Q7_" + *name : std::string("wifiname="));
}

void TVQSocketCommand::setWiFiPassword(const std::string& pwd) {
  sendCommandType(kWiFiPasswordRequest, "wifipass=" + pwd);
}

void TVQSocketCommand::restartCommand() { sendCommandType(kRestartRequest, std::nullopt); }

void TVQSocketCommand::updataDeviceWithBinPath(const std::optional<std::string>& path) {
  if (!isGiven(path)) return;
  impl_->setUpLocalPath(*path);
  sendCommandType(kUpdateRequest, std::nullopt);
}

}  // namespace tvq
