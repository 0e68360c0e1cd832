#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "TVQSocketCommand/answer_handlers.h"
#include "TVQSocketCommand/luminance_scale.h"
#include "TVQSocketCommand/request_types.h"
#include "TVQSocketCommand/socket_command_impl.h"
#include "platform/text/leading_number.h"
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

// What each operation sends, for the delegate form and the handler form alike.

Outgoing bindRequest(const std::optional<std::string>& userStr,
                     const std::optional<std::string>& nameStr,
                     const std::optional<std::string>& domainStr) {
  std::string fields;
  appendField(fields, "AdvertisersCode", userStr);
  appendField(fields, "DeviceName", nameStr);
  appendField(fields, "Domain", domainStr);
  if (fields.empty()) return TVQErrc::missingArgument;
  return Frame{kBindUserRequest, fields};
}

Outgoing powerRequest(const std::optional<std::string>& power) {
  return Frame{kPowerRequest, power ? std::optional("Power=" + *power) : std::nullopt};
}

Outgoing luminanceRequest(const std::optional<std::string>& luminance) {
  if (!luminance || *luminance == kSaveWord) return Frame{kLuminanceRequest, luminance};
  if (!leadingIntegerWithin(*luminance, kMaxPercent)) return TVQErrc::argumentOutOfRange;
  const std::int32_t deviceValue =
      command::percentToDeviceScale(platform::leadingInt32(*luminance));
  return Frame{kLuminanceRequest, "Luminance=" + std::to_string(deviceValue)};
}

Outgoing angleRequest(const std::optional<std::string>& angle) {
  if (!angle || *angle == kSaveWord) return Frame{kAngleRequest, angle};
  if (!leadingIntegerWithin(*angle, kMaxDegrees)) return TVQErrc::argumentOutOfRange;
  // The device takes the caller's text itself; the number only guards the range.
  return Frame{kAngleRequest, "Angle=" + *angle};
}

Outgoing playingFileRequest(const std::optional<std::string>& nameStr) {
  if (isGiven(nameStr) && namesMediaFile(*nameStr)) {
    return Frame{kPlayingFileRequest, "playing=" + *nameStr};
  }
  return Frame{kPlayingFileRequest, std::nullopt};
}

Outgoing routerRequest(const std::string& ssid, const std::string& pws) {
  return Frame{kConnectRouterRequest, "ssid=" + ssid + "&pass=" + pws + "&encry=2"};
}

Outgoing wifiNameRequest(const std::optional<std::string>& name) {
  return Frame{kWiFiNameRequest, name ? "wifiname=Q7_" + *name : std::string("wifiname=")};
}

Outgoing wifiPasswordRequest(const std::string& pwd) {
  return Frame{kWiFiPasswordRequest, "wifipass=" + pwd};
}

Outgoing bare(RequestType type) { return Frame{type, std::nullopt}; }

Outgoing displayEffectRequest() {
  return Frame{kUploadDisplayEffectRequest, "DisplayImageId=" + std::string(kDisplayImageId)};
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
  if (!isGiven(path)) return;
  impl_->setUpLocalPath(*path);
  sendOutgoing(*impl_, bare(kUpdateRequest), {});
}

void TVQSocketCommand::sendCommandType(std::uint32_t type,
                                       const std::optional<std::string>& datdStr,
                                       TVQHandler<std::vector<std::uint8_t>> handler) {
  impl_->sendCommandType(type, datdStr, bodyAnswer(std::move(handler)));
}

void TVQSocketCommand::getDeviceMessage(TVQHandler<std::string> handler) {
  sendOutgoing(*impl_, bare(kDeviceInfoRequest), infoAnswer(std::move(handler)));
}

void TVQSocketCommand::requestUploadDevice(TVQHandler<int> handler) {
  sendOutgoing(*impl_, displayEffectRequest(), codeAnswer(std::move(handler)));
}

void TVQSocketCommand::sendFileEnd(TVQHandler<int> handler) {
  sendOutgoing(*impl_, bare(kFileEndRequest), codeAnswer(std::move(handler)));
}

void TVQSocketCommand::bingUser(const std::optional<std::string>& userStr,
                                const std::optional<std::string>& nameStr,
                                const std::optional<std::string>& domainStr,
                                TVQHandler<int> handler) {
  sendOutgoing(*impl_, bindRequest(userStr, nameStr, domainStr), codeAnswer(std::move(handler)));
}

void TVQSocketCommand::devicePower(const std::optional<std::string>& power,
                                   TVQHandler<bool> handler) {
  sendOutgoing(*impl_, powerRequest(power), powerAnswer(std::move(handler)));
}

void TVQSocketCommand::luminanceController(const std::optional<std::string>& luminance,
                                           TVQHandler<std::string> handler) {
  sendOutgoing(*impl_, luminanceRequest(luminance), luminanceAnswer(std::move(handler)));
}

void TVQSocketCommand::angleController(const std::optional<std::string>& angle,
                                       TVQHandler<std::optional<std::string>> handler) {
  sendOutgoing(*impl_, angleRequest(angle), keyedTextAnswer(std::move(handler), "Angle="));
}

void TVQSocketCommand::getCurrentPlayingFileName(const std::optional<std::string>& nameStr,
                                                 TVQHandler<std::optional<std::string>> handler) {
  sendOutgoing(*impl_, playingFileRequest(nameStr),
               keyedTextAnswer(std::move(handler), "playing="));
}

void TVQSocketCommand::connectRouterSsid(const std::string& ssid, const std::string& pws,
                                         TVQHandler<> handler) {
  sendOutgoing(*impl_, routerRequest(ssid, pws), doneAnswer(std::move(handler)));
}

void TVQSocketCommand::formatSDCard(TVQHandler<int> handler) {
  sendOutgoing(*impl_, bare(kFormatRequest), codeAnswer(std::move(handler)));
}

void TVQSocketCommand::setWiFiName(const std::optional<std::string>& name, TVQHandler<> handler) {
  sendOutgoing(*impl_, wifiNameRequest(name), doneAnswer(std::move(handler)));
}

void TVQSocketCommand::setWiFiPassword(const std::string& pwd, TVQHandler<> handler) {
  sendOutgoing(*impl_, wifiPasswordRequest(pwd), doneAnswer(std::move(handler)));
}

void TVQSocketCommand::restartCommand(TVQHandler<int> handler) {
  sendOutgoing(*impl_, bare(kRestartRequest), codeAnswer(std::move(handler)));
}

// The update's handler passes from the announcing request to the upload of the
// file that the device's answer starts, and on to the request that reports it sent.
void TVQSocketCommand::updataDeviceWithBinPath(const std::optional<std::string>& path,
                                               TVQProgressHandler progress,
                                               TVQHandler<TVQUpdateResult> handler) {
  auto update = std::make_shared<command::UpdateCompletion>(command::UpdateCompletion{
      std::move(progress), completion::OnceHandler<TVQUpdateResult>(std::move(handler))});
  if (!isGiven(path)) {
    update->done.failLater(impl_->loop(), TVQErrc::missingArgument);
    return;
  }
  impl_->setUpLocalPath(*path);
  RequestCompletion announced(
      [impl = impl_.get(), update](std::error_code error, std::span<const std::uint8_t>) {
        if (error) {
          update->done.fail(error);
        } else {
          impl->attachToLastUpdateUpload(update);
        }
      });
  sendOutgoing(*impl_, bare(kUpdateRequest), std::move(announced));
}

}  // namespace tvq
