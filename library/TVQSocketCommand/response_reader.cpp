#include "TVQSocketCommand/response_reader.h"

#include "TVQSocketCommand/answer_text.h"
#include "TVQSocketCommand/luminance_scale.h"
#include "TVQSocketCommand/response_types.h"
#include "platform/callback_boundary.h"
#include "platform/log/log.h"
#include "platform/text/truth_value.h"

namespace tvq::command {

ResponseReader::ResponseReader(Owner& owner,
                               const platform::AtomicDelegate<TVQCommandDelegate>& delegate)
    : owner_(owner), delegate_(delegate) {}

void ResponseReader::dispatch(std::uint8_t type, std::span<const std::uint8_t> body) {
  if (type == kRouterConnected || type == kWiFiNameSet || type == kWiFiPasswordSet) {
    handleHeaderOnly(type);
  } else {
    handleBody(body, type);
  }
}

void ResponseReader::handleHeaderOnly(std::uint8_t type) {
  const auto delegate = delegate_.load();
  if (!delegate) return;
  if (type == kRouterConnected) {
    platform::invokeCallback("didConnectRouter", delegate->didConnectRouter);
  } else if (type == kWiFiNameSet) {
    platform::invokeCallback("didSetWiFiNameSuccess", delegate->didSetWiFiNameSuccess);
  } else {
    platform::invokeCallback("didSetWiFiPasswordSuccess", delegate->didSetWiFiPasswordSuccess);
  }
}

void ResponseReader::handleBody(std::span<const std::uint8_t> body, long type) {
  switch (type) {
    case kDeviceInfo:
      handleDeviceInfo(body);
      return;
    case kUploadDisplayEffect:
    case kFileEnd:
    case kBindUser:
    case kFormat:
    case kUpdateFileRequested:
    case kUpdateResult:
    case kRestart:
      handleFirstByte(body, type);
      return;
    case kPower:
    case kLuminance:
    case kAngle:
    case kPlayingFile:
      handleText(body, type);
      return;
    default:
      // Read to keep the stream in step, and dropped.
      return;
  }
}

void ResponseReader::handleDeviceInfo(std::span<const std::uint8_t> body) {
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didReceivedInfo", delegate->didReceivedInfo, deviceInfoText(body));
  }
}

void ResponseReader::handleFirstByte(std::span<const std::uint8_t> body, long type) {
  if (type == kUploadDisplayEffect) platform::logLine("请求更新显示效果文件");
  // The device asked for the update file: it gets it, whatever it answered.
  if (type == kUpdateFileRequested && body.empty()) {
    owner_.didSendMCUFileResult(-1);
    return;
  }
  // An empty body carries no result, so there is nothing to report.
  if (body.empty()) return;
  const int code = body[0];
  if (type == kUpdateFileRequested) {
    owner_.didSendMCUFileResult(code);
    return;
  }
  if (type == kUpdateResult) {
    owner_.didUpdataResult(code);
    return;
  }
  const auto delegate = delegate_.load();
  if (!delegate) return;
  switch (type) {
    case kUploadDisplayEffect:
      platform::invokeCallback("didUploadResult", delegate->didUploadResult, code);
      return;
    case kFileEnd:
      if (code == 1) platform::invokeCallback("didSendEndResult", delegate->didSendEndResult, 1);
      return;
    case kBindUser:
      platform::invokeCallback("didBingUsersResult", delegate->didBingUsersResult, code);
      return;
    case kFormat:
      platform::invokeCallback("didFormatResult", delegate->didFormatResult, code);
      return;
    case kRestart:
      platform::invokeCallback("didRestartResult", delegate->didRestartResult, code);
      return;
    default:
      return;
  }
}

void ResponseReader::handleText(std::span<const std::uint8_t> body, long type) {
  const auto delegate = delegate_.load();
  if (!delegate) return;
  switch (type) {
    case kPower:
      if (!delegate->didPowerResult) return;
      platform::invokeCallback("didPowerResult", delegate->didPowerResult,
                               platform::truthValue(textWithoutKey(body, "Power=")));
      return;
    case kLuminance:
      if (!delegate->didLuminanceResult) return;
      platform::invokeCallback("didLuminanceResult", delegate->didLuminanceResult,
                               deviceScaleToPercentText(textWithoutKey(body, "Luminance=")));
      return;
    case kAngle:
      if (!delegate->didAngleResult) return;
      platform::invokeCallback("didAngleResult", delegate->didAngleResult,
                               textWithoutKey(body, "Angle="));
      return;
    case kPlayingFile:
      if (!delegate->didCurrentPlayFileName) return;
      platform::invokeCallback("didCurrentPlayFileName", delegate->didCurrentPlayFileName,
                               textWithoutKey(body, "playing="));
      return;
    default:
      return;
  }
}

}  // namespace tvq::command
