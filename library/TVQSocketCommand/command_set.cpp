#include <cstdint>
#include <string_view>
#include <variant>

#include "TVQSocketCommand/answer_handlers.h"
#include "TVQSocketCommand/luminance_scale.h"
#include "TVQSocketCommand/request_types.h"
#include "TVQSocketCommand/socket_command_impl.h"
#include "platform/text/leading_number.h"
#include "tvq/TVQDeviceRules.h"
#include "tvq/TVQError.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq {
namespace {

using namespace command;
using completion::RequestCompletion;

// What an operation sends: one frame, or the reason it sends nothing.
struct Frame {
  std::uint32_t type;
  std::optional<std::string> payload;
};
using Outgoing = std::variant<Frame, TVQErrc>;

constexpr std::string_view kDisplayImageId = "100010000111";
constexpr std::string_view kSaveWord = "save";
constexpr std::uint32_t kMaxPercent = 100;
constexpr std::uint32_t kMaxDegrees = 360;

bool isGiven(const std::optional<std::string>& text) { return text && !text->empty(); }

// Negative values wrap far above any bound, so one comparison rejects them too.
bool leadingIntegerWithin(const std::string& text, std::uint32_t bound) {
  return static_cast<std::uint32_t>(platform::leadingInt32(text)) <= bound;
}

// One "key=value" field; the value goes in unchanged.
std::string field(std::string_view key, std::string_view value) {
  std::string text(key);
  text += '=';
  text += value;
  return text;
}

void appendField(std::string& fields, std::string_view key,
                 const std::optional<std::string>& value) {
  if (!isGiven(value)) return;
  if (!fields.empty()) fields += '&';
  fields += field(key, *value);
}

// What each operation sends, for the delegate form and the handler form alike.

Outgoing bindRequest(const std::optional<std::string>& userStr,
                     const std::optional<std::string>& nameStr,
                     const std::optional<std::string>& domainStr) {
  std::string fields;
  appendField(fields, payload_keys::kAdvertisersCode, userStr);
  appendField(fields, payload_keys::kDeviceName, nameStr);
  appendField(fields, payload_keys::kDomain, domainStr);
  if (fields.empty()) return TVQErrc::missingArgument;
  return Frame{kBindUserRequest, fields};
}

Outgoing powerRequest(const std::optional<std::string>& power) {
  return Frame{kPowerRequest,
               power ? std::optional(field(payload_keys::kPower, *power)) : std::nullopt};
}

Outgoing luminanceRequest(const std::optional<std::string>& luminance) {
  if (!luminance || *luminance == kSaveWord) return Frame{kLuminanceRequest, luminance};
  if (!leadingIntegerWithin(*luminance, kMaxPercent)) return TVQErrc::argumentOutOfRange;
  const std::int32_t deviceValue =
      command::percentToDeviceScale(platform::leadingInt32(*luminance));
  return Frame{kLuminanceRequest, field(payload_keys::kLuminance, std::to_string(deviceValue))};
}

Outgoing angleRequest(const std::optional<std::string>& angle) {
  if (!angle || *angle == kSaveWord) return Frame{kAngleRequest, angle};
  if (!leadingIntegerWithin(*angle, kMaxDegrees)) return TVQErrc::argumentOutOfRange;
  // The device takes the caller's text itself; the number only guards the range.
  return Frame{kAngleRequest, field(payload_keys::kAngle, *angle)};
}

Outgoing playingFileRequest(const std::optional<std::string>& nameStr) {
  if (isGiven(nameStr) && namesMediaFile(*nameStr)) {
    return Frame{kPlayingFileRequest, field(payload_keys::kPlaying, *nameStr)};
  }
  return Frame{kPlayingFileRequest, std::nullopt};
}

Outgoing routerRequest(const std::string& ssid, const std::string& pws) {
  return Frame{kConnectRouterRequest, field(payload_keys::kSsid, ssid) + "&" +
                                          field(payload_keys::kPass, pws) + "&" +
                                          field(payload_keys::kEncry, "2")};
}

Outgoing wifiNameRequest(const std::optional<std::string>& name) {
  return Frame{kWiFiNameRequest, field(payload_keys::kWifiName, name ? "Q7_" + *name : "")};
}

Outgoing wifiPasswordRequest(const std::string& pwd) {
  return Frame{kWiFiPasswordRequest, field(payload_keys::kWifiPass, pwd)};
}

Outgoing bare(RequestType type) { return Frame{type, std::nullopt}; }

Outgoing displayEffectRequest() {
  return Frame{kUploadDisplayEffectRequest, field(payload_keys::kDisplayImageId, kDisplayImageId)};
}

// A failed check sends nothing; only a handler hears of it.
void sendOutgoing(TVQSocketCommand::Impl& impl, const Outgoing& outgoing,
                  RequestCompletion completion) {
  if (const auto* refusal = std::get_if<TVQErrc>(&outgoing)) {
    completion.failLater(impl.loop(), *refusal);
    return;
  }
  const auto& frame = std::get<Frame>(outgoing);
  impl.sendCommandType(frame.type, frame.payload, std::move(completion));
}

}  // namespace

void TVQSocketCommand::getDeviceMessage() { sendOutgoing(*impl_, bare(kDeviceInfoRequest), {}); }

void TVQSocketCommand::requestUploadDevice() { sendOutgoing(*impl_, displayEffectRequest(), {}); }

void TVQSocketCommand::sendFileEnd() { sendOutgoing(*impl_, bare(kFileEndRequest), {}); }

void TVQSocketCommand::bingUser(const std::optional<std::string>& userStr,
                                const std::optional<std::string>& nameStr,
                                const std::optional<std::string>& domainStr) {
  sendOutgoing(*impl_, bindRequest(userStr, nameStr, domainStr), {});
}

void TVQSocketCommand::devicePower(const std::optional<std::string>& power) {
  sendOutgoing(*impl_, powerRequest(power), {});
}

void TVQSocketCommand::luminanceController(const std::optional<std::string>& luminance) {
  sendOutgoing(*impl_, luminanceRequest(luminance), {});
}

void TVQSocketCommand::angleController(const std::optional<std::string>& angle) {
  sendOutgoing(*impl_, angleRequest(angle), {});
}

void TVQSocketCommand::getCurrentPlayingFileName(const std::optional<std::string>& nameStr) {
  sendOutgoing(*impl_, playingFileRequest(nameStr), {});
}

void TVQSocketCommand::connectRouterSsid(const std::string& ssid, const std::string& pws) {
  sendOutgoing(*impl_, routerRequest(ssid, pws), {});
}

void TVQSocketCommand::formatSDCard() { sendOutgoing(*impl_, bare(kFormatRequest), {}); }

void TVQSocketCommand::setWiFiName(const std::optional<std::string>& name) {
  sendOutgoing(*impl_, wifiNameRequest(name), {});
}

void TVQSocketCommand::setWiFiPassword(const std::string& pwd) {
  sendOutgoing(*impl_, wifiPasswordRequest(pwd), {});
}

void TVQSocketCommand::restartCommand() { sendOutgoing(*impl_, bare(kRestartRequest), {}); }

void TVQSocketCommand::updataDeviceWithBinPath(const std::optional<std::string>& path) {
  impl_->update().start(path, nullptr);
}

void TVQSocketCommand::sendCommandType(std::uint32_t type,
                                       const std::optional<std::string>& datdStr,
                                       TVQHandler<std::vector<std::uint8_t>> handler) {
  impl_->sendCommandType(type, datdStr, bodyAnswer(std::move(handler)));
}

void TVQSocketCommand::getDeviceMessage(TVQHandler<std::string> handler) {
  sendOutgoing(*impl_, bare(kDeviceInfoRequest), valueAnswer<std::string>(std::move(handler)));
}

void TVQSocketCommand::requestUploadDevice(TVQHandler<int> handler) {
  sendOutgoing(*impl_, displayEffectRequest(), valueAnswer<int>(std::move(handler)));
}

void TVQSocketCommand::sendFileEnd(TVQHandler<int> handler) {
  sendOutgoing(*impl_, bare(kFileEndRequest), valueAnswer<int>(std::move(handler)));
}

void TVQSocketCommand::bingUser(const std::optional<std::string>& userStr,
                                const std::optional<std::string>& nameStr,
                                const std::optional<std::string>& domainStr,
                                TVQHandler<int> handler) {
  sendOutgoing(*impl_, bindRequest(userStr, nameStr, domainStr),
               valueAnswer<int>(std::move(handler)));
}

void TVQSocketCommand::devicePower(const std::optional<std::string>& power,
                                   TVQHandler<bool> handler) {
  sendOutgoing(*impl_, powerRequest(power), valueAnswer<bool>(std::move(handler)));
}

void TVQSocketCommand::luminanceController(const std::optional<std::string>& luminance,
                                           TVQHandler<std::string> handler) {
  sendOutgoing(*impl_, luminanceRequest(luminance), valueAnswer<std::string>(std::move(handler)));
}

void TVQSocketCommand::angleController(const std::optional<std::string>& angle,
                                       TVQHandler<std::optional<std::string>> handler) {
  sendOutgoing(*impl_, angleRequest(angle),
               valueAnswer<std::optional<std::string>>(std::move(handler)));
}

void TVQSocketCommand::getCurrentPlayingFileName(const std::optional<std::string>& nameStr,
                                                 TVQHandler<std::optional<std::string>> handler) {
  sendOutgoing(*impl_, playingFileRequest(nameStr),
               valueAnswer<std::optional<std::string>>(std::move(handler)));
}

void TVQSocketCommand::connectRouterSsid(const std::string& ssid, const std::string& pws,
                                         TVQHandler<> handler) {
  sendOutgoing(*impl_, routerRequest(ssid, pws), doneAnswer(std::move(handler)));
}

void TVQSocketCommand::formatSDCard(TVQHandler<int> handler) {
  sendOutgoing(*impl_, bare(kFormatRequest), valueAnswer<int>(std::move(handler)));
}

void TVQSocketCommand::setWiFiName(const std::optional<std::string>& name, TVQHandler<> handler) {
  sendOutgoing(*impl_, wifiNameRequest(name), doneAnswer(std::move(handler)));
}

void TVQSocketCommand::setWiFiPassword(const std::string& pwd, TVQHandler<> handler) {
  sendOutgoing(*impl_, wifiPasswordRequest(pwd), doneAnswer(std::move(handler)));
}

void TVQSocketCommand::restartCommand(TVQHandler<int> handler) {
  sendOutgoing(*impl_, bare(kRestartRequest), valueAnswer<int>(std::move(handler)));
}

void TVQSocketCommand::updataDeviceWithBinPath(const std::optional<std::string>& path,
                                               TVQProgressHandler progress,
                                               TVQHandler<TVQUpdateResult> handler) {
  impl_->update().start(path, std::make_shared<command::UpdateCompletion>(command::UpdateCompletion{
                                  std::move(progress),
                                  completion::OnceHandler<TVQUpdateResult>(std::move(handler))}));
}

}  // namespace tvq
