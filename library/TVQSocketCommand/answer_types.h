#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "TVQSocketCommand/request_types.h"
#include "TVQSocketCommand/response_types.h"
#include "tvq/TVQCommandDelegate.h"

namespace tvq::command {

// How the body of an answer is read, and so the type of the value that the
// delegate's callback and the request's handler both receive.
enum class AnswerKind {
  headerOnly,   // no body is read; no value
  code,         // the first byte, 0 to 255; an empty body carries none
  truth,        // the truth value of the text without its key
  percent,      // the device's brightness, 0 to 255, as a percentage text
  text,         // the text without its key; absent when not UTF-8
  info,         // the device's information text, invalid sequences dropped
  fileRequest,  // the device asks for the update file; nothing in it is examined
};

// The value each kind reads from a body; std::monostate stands for none.
template <AnswerKind Kind>
struct KindValue {
  using type = std::monostate;
};
template <>
struct KindValue<AnswerKind::code> {
  using type = int;
};
template <>
struct KindValue<AnswerKind::truth> {
  using type = bool;
};
template <>
struct KindValue<AnswerKind::percent> {
  using type = std::string;
};
template <>
struct KindValue<AnswerKind::text> {
  using type = std::optional<std::string>;
};
template <>
struct KindValue<AnswerKind::info> {
  using type = std::string;
};

// The value a delegate callback takes; std::monostate for one that takes none.
template <typename Member>
struct CallbackValue;
template <>
struct CallbackValue<std::function<void()> TVQCommandDelegate::*> {
  using type = std::monostate;
};
template <typename Argument>
struct CallbackValue<std::function<void(Argument)> TVQCommandDelegate::*> {
  using type = std::remove_cvref_t<Argument>;
};

template <typename Value, auto Callback>
constexpr bool callbackTakes() {
  if constexpr (std::is_null_pointer_v<decltype(Callback)>) {
    return true;
  } else {
    return std::is_same_v<Value, typename CallbackValue<decltype(Callback)>::type>;
  }
}

// One row of the table of answer types. Its value type is held by the compiler
// to what its kind reads and to what its delegate callback takes; a request's
// handler is held to it where the request is made (answer_handlers.h).
template <typename V, AnswerKind Kind, auto Callback = nullptr>
struct AnswerRow {
  using Value = V;
  static constexpr AnswerKind kind = Kind;
  // A null pointer for an answer that no callback hears of.
  static constexpr auto callback = Callback;
  static constexpr bool hasCallback = !std::is_null_pointer_v<decltype(Callback)>;

  static_assert(std::is_same_v<Value, typename KindValue<Kind>::type>,
                "the row's value type is not what its kind reads");
  static_assert(callbackTakes<Value, Callback>(),
                "the row's delegate callback takes another value type");

  ResponseType type;
  // The request this type answers: always the type one below.
  RequestType request;
  // Removed from the text of the body, wherever it stands; the same key heads
  // the value in the request's payload.
  std::string_view key = {};
  // The callback's name, as the log names it when it throws.
  const char* callbackName = "";
  // The callback is made only for this code (the end of a file: 1).
  std::optional<int> onlyForCode = {};
  // Written on every answer of this type, before the callback is looked at.
  std::string_view logLine = {};
};

namespace table {

using D = TVQCommandDelegate;
using enum AnswerKind;

// Every answer type of the device, the one place where its request, its key,
// its value and its callback are written.
// clang-format off
inline constexpr std::tuple kAnswerTypes{
    //        value                        kind         delegate callback
    //        {answer type, request type, key, callback's name, only for code, log line}
    AnswerRow<std::string,                 info,        &D::didReceivedInfo>
              {kDeviceInfo, kDeviceInfoRequest, "", "didReceivedInfo"},
    AnswerRow<int,                         code,        &D::didUploadResult>
              {kUploadDisplayEffect, kUploadDisplayEffectRequest, "", "didUploadResult", {},
               "请求更新显示效果文件"},
    AnswerRow<int,                         code,        &D::didSendEndResult>
              {kFileEnd, kFileEndRequest, "", "didSendEndResult", 1},
    AnswerRow<int,                         code,        &D::didBingUsersResult>
              {kBindUser, kBindUserRequest, "", "didBingUsersResult"},
    AnswerRow<bool,                        truth,       &D::didPowerResult>
              {kPower, kPowerRequest, "Power=", "didPowerResult"},
    AnswerRow<std::string,                 percent,     &D::didLuminanceResult>
              {kLuminance, kLuminanceRequest, "Luminance=", "didLuminanceResult"},
    AnswerRow<std::optional<std::string>,  text,        &D::didAngleResult>
              {kAngle, kAngleRequest, "Angle=", "didAngleResult"},
    AnswerRow<std::optional<std::string>,  text,        &D::didCurrentPlayFileName>
              {kPlayingFile, kPlayingFileRequest, "playing=", "didCurrentPlayFileName"},
    AnswerRow<std::monostate,              headerOnly,  &D::didConnectRouter>
              {kRouterConnected, kConnectRouterRequest, "", "didConnectRouter"},
    AnswerRow<int,                         code,        &D::didFormatResult>
              {kFormat, kFormatRequest, "", "didFormatResult"},
    AnswerRow<std::monostate,              fileRequest>
              {kUpdateFileRequested, kUpdateRequest},
    AnswerRow<int,                         code,        &D::didUploadToDeviceResult>
              {kUpdateResult, kUpdateFileSentRequest, "", "didUploadToDeviceResult"},
    AnswerRow<std::monostate,              headerOnly,  &D::didSetWiFiNameSuccess>
              {kWiFiNameSet, kWiFiNameRequest, "", "didSetWiFiNameSuccess"},
    AnswerRow<std::monostate,              headerOnly,  &D::didSetWiFiPasswordSuccess>
              {kWiFiPasswordSet, kWiFiPasswordRequest, "", "didSetWiFiPasswordSuccess"},
    AnswerRow<int,                         code,        &D::didRestartResult>
              {kRestart, kRestartRequest, "", "didRestartResult"},
};
// clang-format on

// The position of the row of `type`; the number of rows when there is none.
constexpr std::size_t rowIndex(std::uint8_t type) {
  return std::apply(
      [type](const auto&... rows) {
        std::size_t index = 0;
        (void)((rows.type != type && (++index, true)) && ...);
        return index;
      },
      kAnswerTypes);
}

// Each answer type has one row, answers the request type one below it, and
// names the callback it has.
template <std::size_t... Index>
constexpr bool rowsAreConsistent(std::index_sequence<Index...>) {
  const auto consistent = [](std::size_t index, const auto& row) {
    return rowIndex(row.type) == index && row.request + 1u == row.type &&
           std::string_view(row.callbackName).empty() != row.hasCallback;
  };
  return (consistent(Index, std::get<Index>(kAnswerTypes)) && ...);
}
static_assert(
    rowsAreConsistent(
        std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(kAnswerTypes)>>>()),
    "an answer type twice, a request type not one below, or a callback without its name");

}  // namespace table

// The row of answer type `Type`, found while compiling.
template <ResponseType Type>
constexpr const auto& answerRow() {
  constexpr std::size_t index = table::rowIndex(Type);
  static_assert(index < std::tuple_size_v<std::remove_cvref_t<decltype(table::kAnswerTypes)>>,
                "no row for this answer type");
  return std::get<index>(table::kAnswerTypes);
}

// The value that an answer of type `Type` carries.
template <ResponseType Type>
using AnswerValueOf = typename std::remove_cvref_t<decltype(answerRow<Type>())>::Value;

// Calls `visit` with the row of `type`; false when the device's answers never
// have that type (its body is read and dropped).
template <typename Visit>
constexpr bool visitAnswerRow(std::uint8_t type, Visit&& visit) {
  return std::apply(
      [&](const auto&... rows) { return ((rows.type == type && (visit(rows), true)) || ...); },
      table::kAnswerTypes);
}

// Whether an answer of this type is its header alone, with no body to read.
constexpr bool isHeaderOnly(std::uint8_t type) {
  bool headerOnly = false;
  visitAnswerRow(type, [&](const auto& row) { headerOnly = row.kind == AnswerKind::headerOnly; });
  return headerOnly;
}

}  // namespace tvq::command
