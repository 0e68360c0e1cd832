/*
 * Gives TVQErrc values a std::error_category named "tvq", with one message for each, and builds
 * std::error_codes from them. Every code made here points at one shared category object, so codes
 * compare by value and category as usual.
 */
#include "tvq/TVQError.h"

namespace tvq {
namespace {

class TvqCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tvq"; }

  std::string message(int value) const override {
    switch (static_cast<TVQErrc>(value)) {
      case TVQErrc::noAnswer:
        return "no answer from the device within the deadline";
      case TVQErrc::disconnected:
        return "the connection to the device ended before the answer";
      case TVQErrc::answerCutOff:
        return "the device stopped in the middle of an answer";
      case TVQErrc::malformedAnswer:
        return "the device sent an answer that cannot be read";
      case TVQErrc::connectionRefused:
        return "the device refused the connection";
      case TVQErrc::argumentOutOfRange:
        return "not sent: argument out of range";
      case TVQErrc::missingArgument:
        return "not sent: nothing to send";
      case TVQErrc::payloadTooLong:
        return "not sent: payload too long for one frame";
      case TVQErrc::tooManyRequests:
        return "not sent: too many requests waiting";
      case TVQErrc::ftpFailure:
        return "FTP request failed";
      case TVQErrc::cancelled:
        return "cancelled";
      case TVQErrc::outsideMediaFolder:
        return "not sent: the name leads out of the media folder";
      case TVQErrc::deviceNotReading:
        return "the device stopped taking requests; the connection was ended";
      case TVQErrc::hostNotFound:
        return "the device's host name could not be resolved";
    }
    // An integer that matches no listed enumerator, such as one cast from outside the enum, gets
    // this text.
    return "unknown error";
  }
};

}  // namespace

const std::error_category& tvqCategory() {
  // A function-local static is built once, on the first call, and C++ makes that first build
  // thread-safe. Its address identifies the category, so every call must return this same object.
  static const TvqCategory category;
  return category;
}

// Pairs the enumerator's integer value with the single category, so two codes made from the same
// enumerator compare equal.
std::error_code make_error_code(TVQErrc error) { return {static_cast<int>(error), tvqCategory()}; }

}  // namespace tvq
