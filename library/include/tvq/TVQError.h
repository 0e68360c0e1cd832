#pragma once

#include <string>
#include <system_error>

#include "tvq/TVQExport.h"

namespace tvq {

// Why a request ended without its answer. Completion handlers receive these as
// a std::error_code; compare it with the enumerators: `if (error == TVQErrc::noAnswer)`.
enum class TVQErrc {
  // The device did not answer within DeviceSettings::responseDeadline.
  noAnswer = 1,
  // The connection ended, or could not be made, before the answer came.
  disconnected,
  // The device stopped in the middle of an answer; the connection was ended.
  answerCutOff,
  // The answer could not be read: its header announced a length that no
  // answer can have (negative or over 64 KiB), or it lacked the code it must
  // carry (see TVQSocketCommand.h). Stray bytes between answers never cause it.
  malformedAnswer,
  // The device refused the connection: nothing listens on its command port.
  connectionRefused,
  // Not sent: an argument is outside the range that the device takes.
  argumentOutOfRange,
  // Not sent: there is nothing to send (no binding field, no update file).
  missingArgument,
  // Not sent: the payload does not fit one request frame.
  payloadTooLong,
  // Not sent: too many requests are waiting for the device already.
  tooManyRequests,
  // An FTP request failed; the result's failure report says why.
  ftpFailure,
  // deinit(), stopAndCancelAllRequests() or the object's destruction ended it.
  cancelled,
  // Not sent: a remote name leads out of the media folder (an absolute path or
  // a ".." segment), or names no entry inside it where one is needed.
  outsideMediaFolder,
  // The device took no byte of the requests sent to it for a whole response
  // deadline: the connection was ended. Requests whose frame had not begun to
  // go out are sent again on a new connection; those it had begun end so.
  deviceNotReading,
  // The device's host is a name that gave no address to connect to (no such
  // name, or no name server could tell).
  hostNotFound,
};

TVQ_EXPORT const std::error_category& tvqCategory();
TVQ_EXPORT std::error_code make_error_code(TVQErrc error);

}  // namespace tvq

template <>
struct std::is_error_code_enum<tvq::TVQErrc> : std::true_type {};
