/*
 * A runtime table of the device's answer types. Each row gives the type, its kind, its key, its
 * callback by name and by member, a code the callback is limited to, and a log line. Its fifteen
 * rows list the same types, kinds and keys as table::kAnswerTypes in answer_types.h. answerType
 * looks up a row by type, and isHeaderOnly is built on that lookup.
 */
#include "TVQSocketCommand/answer_types.h"

#include <algorithm>
#include <array>

#include "TVQSocketCommand/response_types.h"

namespace tvq::command {
namespace {

using D = TVQCommandDelegate;
using enum AnswerKind;

// Every answer type of the device, the one place where its key, its kind and
// its callback are written.
// clang-format off
const std::array<AnswerType, 15> kAnswerTypes = {{
    // type, kind, key, callback by name and member, only for this code, log line
    {kDeviceInfo,          info,        "",           "didReceivedInfo", &D::didReceivedInfo, {}, ""},
    {kUploadDisplayEffect, code,        "",           "didUploadResult", &D::didUploadResult, {},
     "请求更新显示效果文件"},
    {kFileEnd,             code,        "",           "didSendEndResult", &D::didSendEndResult, 1, ""},
    {kBindUser,            code,        "",           "didBingUsersResult", &D::didBingUsersResult, {}, ""},
    {kPower,               truth,       "Power=",     "didPowerResult", &D::didPowerResult, {}, ""},
    {kLuminance,           percent,     "Luminance=", "didLuminanceResult", &D::didLuminanceResult, {}, ""},
    {kAngle,               text,        "Angle=",     "didAngleResult", &D::didAngleResult, {}, ""},
    {kPlayingFile,         text,        "playing=",   "didCurrentPlayFileName", &D::didCurrentPlayFileName, {}, ""},
    {kRouterConnected,     headerOnly,  "",           "didConnectRouter", &D::didConnectRouter, {}, ""},
    {kFormat,              code,        "",           "didFormatResult", &D::didFormatResult, {}, ""},
    {kUpdateFileRequested, fileRequest, "",           "", {}, {}, ""},
    {kUpdateResult,        code,        "",           "didUploadToDeviceResult", &D::didUploadToDeviceResult, {}, ""},
    {kWiFiNameSet,         headerOnly,  "",           "didSetWiFiNameSuccess", &D::didSetWiFiNameSuccess, {}, ""},
    {kWiFiPasswordSet,     headerOnly,  "",           "didSetWiFiPasswordSuccess", &D::didSetWiFiPasswordSuccess, {}, ""},
    {kRestart,             code,        "",           "didRestartResult", &D::didRestartResult, {}, ""},
}};
// clang-format on

}  // namespace

// A linear search over the fifteen rows; the first row of a matching type is returned.
const AnswerType* answerType(std::uint8_t type) {
  const auto row = std::find_if(kAnswerTypes.begin(), kAnswerTypes.end(),
                                [type](const AnswerType& each) { return each.type == type; });
  // A type with no row gives nullptr, which callers must check before reading the row.
  return row == kAnswerTypes.end() ? nullptr : &*row;
}

// An unknown type counts as not header-only, so its body is read and dropped rather than left in
// the stream.
bool isHeaderOnly(std::uint8_t type) {
  const AnswerType* row = answerType(type);
  return row != nullptr && row->kind == AnswerKind::headerOnly;
}

}  // namespace tvq::command
