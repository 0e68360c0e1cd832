/*
 * Implements every device operation of TVQSocketCommand in two forms. One form reports only to the
 * delegate; the other also completes a typed handler. Each operation first builds an Outgoing
 * through a payload function that both forms share. An Outgoing is either a payload, which may be
 * absent, or a TVQErrc refusal. send<Type> then takes the request type from the row of answer type
 * Type and hands the payload to Impl::sendCommandType. A refusal never reaches the device; instead
 * the completion is failed through the loop. Firmware update goes to Impl's update sequence rather
 * than to a single frame.
 */
#include <cstdint>
#include <string_view>
#include <variant>

#include "TVQSocketCommand/answer_handlers.h"
#include "TVQSocketCommand/answer_types.h"
#include "TVQSocketCommand/luminance_scale.h"
#include "TVQSocketCommand/socket_command_impl.h"
#include "platform/text/leading_number.h"
#include "tvq/TVQDeviceRules.h"
#include "tvq/TVQError.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq {
namespace {

using namespace command;
using completion::RequestCompletion;

// What an operation sends: the payload of its frame, or the reason it sends nothing.
using Payload = std::optional<std::string>;
using Outgoing = std::variant<Payload, TVQErrc>;

constexpr std::string_view kDisplayImageId = "100010000111";
// A luminance or angle equal to this word is sent as it stands, without key or range check.
constexpr std::string_view kSaveWord = "save";
constexpr std::uint32_t kMaxPercent = 100;
constexpr std::uint32_t kMaxDegrees = 360;

// An absent text and an empty text both count as not given.
bool isGiven(const std::optional<std::string>& text) { return text && !text->empty(); }

// Negative values wrap far above any bound, so one comparison rejects them too.
bool leadingIntegerWithin(const std::string& text, std::uint32_t bound) {
  // For example, "150" gives 150, which is over a bound of 100, and "-5" becomes 4294967291, which
  // is rejected as well.
  return static_cast<std::uint32_t>(platform::leadingInt32(text)) <= bound;
}

// One "key=value" field; the value goes in unchanged.
std::string field(std::string_view key, std::string_view value) {
  // For example, key "a" with value "b" gives "a=b".
  std::string text(key);
  text += '=';
  text += value;
  return text;
}

void appendField(std::string& fields, std::string_view key,
                 const std::optional<std::string>& value) {
  if (!isGiven(value)) return;
  // The '&' goes only between two fields, so skipped fields leave no stray separator: giving only
  // the first and third fields yields two fields joined by one '&'.
  if (!fields.empty()) fields += '&';
  fields += field(key, *value);
}

// The answer's key is the published payload key and its "=".
template <ResponseType Type>
constexpr bool keyIs(std::string_view payloadKey) {
  const std::string_view key = answerRow<Type>().key;
  // The payload key "Power" passes only against the answer key "Power=" exactly: same prefix, one
  // more character, ending in '='.
  return key.size() == payloadKey.size() + 1 && key.starts_with(payloadKey) && key.back() == '=';
}
// These checks keep the key written in a request payload the same one that textWithoutKey strips
// from the answer.
static_assert(keyIs<kPower>(payload_keys::kPower) && keyIs<kLuminance>(payload_keys::kLuminance) &&
              keyIs<kAngle>(payload_keys::kAngle) && keyIs<kPlayingFile>(payload_keys::kPlaying));

// `value` after the key of the row of `Type`, the key its answer carries too.
template <ResponseType Type>
std::string keyed(std::string_view value) {
  // For example, keyed<kPower>("1") gives "Power=1", since the kPower row's key is "Power=".
  std::string payload(answerRow<Type>().key);
  payload += value;
  return payload;
}

// What each operation sends, for the delegate form and the handler form alike.

Outgoing bindPayload(const std::optional<std::string>& userStr,
                     const std::optional<std::string>& nameStr,
                     const std::optional<std::string>& domainStr) {
  std::string fields;
  appendField(fields, payload_keys::kAdvertisersCode, userStr);
  appendField(fields, payload_keys::kDeviceName, nameStr);
  appendField(fields, payload_keys::kDomain, domainStr);
  // When none of the three fields is given, nothing is sent and a handler receives
  // missingArgument.
  if (fields.empty()) return TVQErrc::missingArgument;
  return fields;
}

Payload powerPayload(const std::optional<std::string>& power) {
  // An absent power is not refused: the frame goes out with no payload.
  return power ? Payload(keyed<kPower>(*power)) : std::nullopt;
}

Outgoing luminancePayload(const std::optional<std::string>& luminance) {
  // The optional converts to the Payload alternative, so an absent value sends no payload and
  // "save" is sent bare.
  if (!luminance || *luminance == kSaveWord) return luminance;
  // Accepts 0 to 100; a negative value fails here too, through the wrap in leadingIntegerWithin.
  if (!leadingIntegerWithin(*luminance, kMaxPercent)) return TVQErrc::argumentOutOfRange;
  // The percentage is converted to the device's own scale before keying, so the frame never
  // carries the caller's number directly.
  const std::int32_t deviceValue =
      command::percentToDeviceScale(platform::leadingInt32(*luminance));
  return keyed<kLuminance>(std::to_string(deviceValue));
}

Outgoing anglePayload(const std::optional<std::string>& angle) {
  if (!angle || *angle == kSaveWord) return angle;
  // Accepts 0 to 360; the keyed text is the caller's own, checked only by its leading number.
  if (!leadingIntegerWithin(*angle, kMaxDegrees)) return TVQErrc::argumentOutOfRange;
  // The device takes the caller's text itself; the number only guards the range.
  return keyed<kAngle>(*angle);
}

Payload playingFilePayload(const std::optional<std::string>& nameStr) {
  // A name that is absent, empty or rejected by namesMediaFile sends no payload rather than a
  // refusal.
  if (isGiven(nameStr) && namesMediaFile(*nameStr)) return keyed<kPlayingFile>(*nameStr);
  return std::nullopt;
}

Payload routerPayload(const std::string& ssid, const std::string& pws) {
  // Three fields joined by '&', with the encry field always "2"; ssid and password go in
  // unescaped.
  return field(payload_keys::kSsid, ssid) + "&" + field(payload_keys::kPass, pws) + "&" +
         field(payload_keys::kEncry, "2");
}

Payload wifiNamePayload(const std::optional<std::string>& name) {
  // The name takes the prefix "Q7_"; an absent name still sends the key, with an empty value.
  return field(payload_keys::kWifiName, name ? "Q7_" + *name : "");
}

Payload wifiPasswordPayload(const std::string& pwd) { return field(payload_keys::kWifiPass, pwd); }

Payload displayEffectPayload() { return field(payload_keys::kDisplayImageId, kDisplayImageId); }

// Sends the request whose answer is of type `Type`. A refusal sends nothing;
// only a handler hears of it.
template <ResponseType Type>
void sendWith(TVQSocketCommand::Impl& impl, const Outgoing& outgoing,
              RequestCompletion completion) {
  // A refusal stops here, so no frame is written and no request waits for an answer.
  if (const auto* refusal = std::get_if<TVQErrc>(&outgoing)) {
    // The failure is posted through the loop rather than called here; an empty completion has no
    // handler to fail.
    completion.failLater(impl.loop(), *refusal);
    return;
  }
  // The request type is the row's, which the table's static_assert holds to one below Type.
  impl.sendCommandType(answerRow<Type>().request, std::get<Payload>(outgoing),
                       std::move(completion));
}

// The delegate form: only the delegate hears of the answer.
template <ResponseType Type>
void send(TVQSocketCommand::Impl& impl, const Outgoing& outgoing) {
  // The empty completion means no handler waits, so only the delegate can hear of the answer.
  sendWith<Type>(impl, outgoing, {});
}

// The handler form: the handler must take the value that answer type `Type`
// carries (answer_handlers.h).
template <ResponseType Type, typename Handler>
void send(TVQSocketCommand::Impl& impl, const Outgoing& outgoing, Handler handler) {
  // valueAnswer rejects at compile time a handler whose value type differs from what Type carries;
  // an empty handler gives an empty completion.
  sendWith<Type>(impl, outgoing, valueAnswer<Type>(std::move(handler)));
}

}  // namespace

// Payload{} is an absent payload, which is sent as a frame without a body, not a refusal.
void TVQSocketCommand::getDeviceMessage() { send<kDeviceInfo>(*impl_, Payload{}); }

void TVQSocketCommand::requestUploadDevice() {
  send<kUploadDisplayEffect>(*impl_, displayEffectPayload());
}

void TVQSocketCommand::sendFileEnd() { send<kFileEnd>(*impl_, Payload{}); }

void TVQSocketCommand::bingUser(const std::optional<std::string>& userStr,
                                const std::optional<std::string>& nameStr,
                                const std::optional<std::string>& domainStr) {
  send<kBindUser>(*impl_, bindPayload(userStr, nameStr, domainStr));
}

void TVQSocketCommand::devicePower(const std::optional<std::string>& power) {
  send<kPower>(*impl_, powerPayload(power));
}

void TVQSocketCommand::luminanceController(const std::optional<std::string>& luminance) {
  send<kLuminance>(*impl_, luminancePayload(luminance));
}

void TVQSocketCommand::angleController(const std::optional<std::string>& angle) {
  send<kAngle>(*impl_, anglePayload(angle));
}

void TVQSocketCommand::getCurrentPlayingFileName(const std::optional<std::string>& nameStr) {
  send<kPlayingFile>(*impl_, playingFilePayload(nameStr));
}

void TVQSocketCommand::connectRouterSsid(const std::string& ssid, const std::string& pws) {
  send<kRouterConnected>(*impl_, routerPayload(ssid, pws));
}

void TVQSocketCommand::formatSDCard() { send<kFormat>(*impl_, Payload{}); }

void TVQSocketCommand::setWiFiName(const std::optional<std::string>& name) {
  send<kWiFiNameSet>(*impl_, wifiNamePayload(name));
}

void TVQSocketCommand::setWiFiPassword(const std::string& pwd) {
  send<kWiFiPasswordSet>(*impl_, wifiPasswordPayload(pwd));
}

void TVQSocketCommand::restartCommand() { send<kRestart>(*impl_, Payload{}); }

void TVQSocketCommand::updataDeviceWithBinPath(const std::optional<std::string>& path) {
  // No completion is given, so the update sequence has no progress or result handler for this
  // call.
  impl_->update().start(path, nullptr);
}

void TVQSocketCommand::sendCommandType(std::uint32_t type,
                                       const std::optional<std::string>& datdStr,
                                       TVQHandler<std::vector<std::uint8_t>> handler) {
  // Any type number goes straight to Impl, and the handler receives the answer's raw body whether
  // or not the table knows the type.
  impl_->sendCommandType(type, datdStr, bodyAnswer(std::move(handler)));
}

void TVQSocketCommand::getDeviceMessage(TVQHandler<std::string> handler) {
  send<kDeviceInfo>(*impl_, Payload{}, std::move(handler));
}

void TVQSocketCommand::requestUploadDevice(TVQHandler<int> handler) {
  send<kUploadDisplayEffect>(*impl_, displayEffectPayload(), std::move(handler));
}

void TVQSocketCommand::sendFileEnd(TVQHandler<int> handler) {
  send<kFileEnd>(*impl_, Payload{}, std::move(handler));
}

void TVQSocketCommand::bingUser(const std::optional<std::string>& userStr,
                                const std::optional<std::string>& nameStr,
                                const std::optional<std::string>& domainStr,
                                TVQHandler<int> handler) {
  send<kBindUser>(*impl_, bindPayload(userStr, nameStr, domainStr), std::move(handler));
}

void TVQSocketCommand::devicePower(const std::optional<std::string>& power,
                                   TVQHandler<bool> handler) {
  send<kPower>(*impl_, powerPayload(power), std::move(handler));
}

void TVQSocketCommand::luminanceController(const std::optional<std::string>& luminance,
                                           TVQHandler<std::string> handler) {
  send<kLuminance>(*impl_, luminancePayload(luminance), std::move(handler));
}

void TVQSocketCommand::angleController(const std::optional<std::string>& angle,
                                       TVQHandler<std::optional<std::string>> handler) {
  send<kAngle>(*impl_, anglePayload(angle), std::move(handler));
}

void TVQSocketCommand::getCurrentPlayingFileName(const std::optional<std::string>& nameStr,
                                                 TVQHandler<std::optional<std::string>> handler) {
  send<kPlayingFile>(*impl_, playingFilePayload(nameStr), std::move(handler));
}

void TVQSocketCommand::connectRouterSsid(const std::string& ssid, const std::string& pws,
                                         TVQHandler<> handler) {
  send<kRouterConnected>(*impl_, routerPayload(ssid, pws), std::move(handler));
}

void TVQSocketCommand::formatSDCard(TVQHandler<int> handler) {
  send<kFormat>(*impl_, Payload{}, std::move(handler));
}

void TVQSocketCommand::setWiFiName(const std::optional<std::string>& name, TVQHandler<> handler) {
  send<kWiFiNameSet>(*impl_, wifiNamePayload(name), std::move(handler));
}

void TVQSocketCommand::setWiFiPassword(const std::string& pwd, TVQHandler<> handler) {
  send<kWiFiPasswordSet>(*impl_, wifiPasswordPayload(pwd), std::move(handler));
}

void TVQSocketCommand::restartCommand(TVQHandler<int> handler) {
  send<kRestart>(*impl_, Payload{}, std::move(handler));
}

void TVQSocketCommand::updataDeviceWithBinPath(const std::optional<std::string>& path,
                                               TVQProgressHandler progress,
                                               TVQHandler<TVQUpdateResult> handler) {
  // The progress and result handlers travel together in one shared UpdateCompletion, which the
  // update sequence receives with the path.
  impl_->update().start(path, std::make_shared<command::UpdateCompletion>(command::UpdateCompletion{
                                  std::move(progress),
                                  completion::OnceHandler<TVQUpdateResult>(std::move(handler))}));
}

}  // namespace tvq
