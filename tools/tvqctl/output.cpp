/*
 * Prints a command's Result, or a Failure's partial result with its message, as human text or one
 * JSON object. printResult and printFailure only choose between printHuman and printJson. Both
 * send notes and the failure message to standard error, each line prefixed with "tvqctl: " and the
 * device prefix. Stream decides once, when built, whether its descriptor is a terminal and so
 * whether text is escaped.
 */
#include "output.h"

#include <unistd.h>

#include <iostream>
#include <string>

#include "terminal_text.h"

namespace tvqctl {
namespace {

class Stream {
 public:
  // Each stream checks its own descriptor, so when only standard output is piped, standard error
  // is still escaped.
  Stream(std::ostream& out, int descriptor) : out_(out), terminal_(::isatty(descriptor) == 1) {}

  void print(std::string_view prefix, const std::string& text) {
    out_ << prefix << (terminal_ ? escapedForTerminal(text) : text) << '\n';
  }
  void flush() { out_.flush(); }

 private:
  std::ostream& out_;
  bool terminal_;
};

// With several devices each line begins with the device's name.
std::string devicePrefix(std::string_view device) {
  // An empty device gives no prefix; "tv1" gives "tv1: ".
  return device.empty() ? std::string() : std::string(device) + ": ";
}

void printHuman(std::string_view device, const Result& result, const std::string* message) {
  const std::string prefix = devicePrefix(device);
  Stream out(std::cout, STDOUT_FILENO);
  for (const auto& line : result.lines()) out.print(prefix, line);
  // Standard output is flushed before standard error is written, so on a shared terminal the
  // result lines come before the notes.
  out.flush();
  Stream err(std::cerr, STDERR_FILENO);
  for (const auto& note : result.notes()) err.print("tvqctl: " + prefix, note);
  if (message) err.print("tvqctl: " + prefix, *message);
  err.flush();
}

void printJson(std::string_view device, std::string_view command, const Result& result,
               const Failure* failure) {
  const std::string prefix = devicePrefix(device);
  Stream err(std::cerr, STDERR_FILENO);
  // In JSON mode the notes still go to standard error as text; only the object goes to standard
  // output.
  for (const auto& note : result.notes()) err.print("tvqctl: " + prefix, note);
  if (failure) err.print("tvqctl: " + prefix, failure->message);
  err.flush();
  // Member order is ok, device, command, the result's fields in the order they were added, then
  // the failure members. A later assignment to an existing key replaces its value in place.
  Json object = {{"ok", failure == nullptr}};
  if (!device.empty()) object["device"] = device;
  object["command"] = command;
  for (const auto& [key, value] : result.jsonFields().items()) object[key] = value;
  if (failure) {
    object["error"] = failureKind(failure->status);
    object["status"] = static_cast<int>(failure->status);
    object["message"] = failure->message;
    if (!failure->serverReply.empty()) object["server_reply"] = failure->serverReply;
  }
  // std::endl flushes, so the whole object is on standard output when the call returns.
  std::cout << jsonLine(object) << std::endl;
}

}  // namespace

void printResult(std::string_view command, const Result& result, OutputFormat format,
                 std::string_view device) {
  if (format == OutputFormat::human) {
    printHuman(device, result, nullptr);
  } else {
    printJson(device, command, result, nullptr);
  }
}

void printFailure(std::string_view command, const Failure& failure, OutputFormat format,
                  std::string_view device) {
  if (format == OutputFormat::human) {
    printHuman(device, failure.partial, &failure.message);
  } else {
    printJson(device, command, failure.partial, &failure);
  }
}

}  // namespace tvqctl
