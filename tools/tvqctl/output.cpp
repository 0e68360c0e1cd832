#include "output.h"

#include <unistd.h>

#include <iostream>
#include <string>

#include "json_text.h"
#include "terminal_text.h"

namespace tvqctl {
namespace {

class Stream {
 public:
  Stream(std::ostream& out, int descriptor) : out_(out), terminal_(::isatty(descriptor) == 1) {}

  void print(std::string_view prefix, const std::string& text) {
    out_ << prefix << (terminal_ ? escapedForTerminal(text) : text) << '\n';
  }
  void flush() { out_.flush(); }

 private:
  std::ostream& out_;
  bool terminal_;
};

void printHuman(const Result& result, const std::string* message) {
  Stream out(std::cout, STDOUT_FILENO);
  for (const auto& line : result.lines()) out.print("", line);
  out.flush();
  Stream err(std::cerr, STDERR_FILENO);
  for (const auto& note : result.notes()) err.print("tvqctl: ", note);
  if (message) err.print("tvqctl: ", *message);
  err.flush();
}

// Appended piece by piece: GCC 12 misreads `"," + std::string` as overlapping
// copies (-Wrestrict) when optimising.
void appendMember(std::string& object, std::string_view key, const std::string& json) {
  object += ',';
  object += jsonString(key);
  object += ':';
  object += json;
}

void printJson(std::string_view command, const Result& result, const Failure* failure) {
  Stream err(std::cerr, STDERR_FILENO);
  for (const auto& note : result.notes()) err.print("tvqctl: ", note);
  if (failure) err.print("tvqctl: ", failure->message);
  err.flush();
  std::string object = failure ? "{\"ok\":false" : "{\"ok\":true";
  appendMember(object, "command", jsonString(command));
  for (const auto& [key, value] : result.jsonFields()) appendMember(object, key, value);
  if (failure) {
    appendMember(object, "error", jsonString(failureKind(failure->status)));
    appendMember(object, "status", std::to_string(static_cast<int>(failure->status)));
    appendMember(object, "message", jsonString(failure->message));
  }
  object += '}';
  std::cout << object << std::endl;
}

}  // namespace

void printResult(std::string_view command, const Result& result, OutputFormat format) {
  if (format == OutputFormat::human) {
    printHuman(result, nullptr);
  } else {
    printJson(command, result, nullptr);
  }
}

void printFailure(std::string_view command, const Failure& failure, OutputFormat format) {
  if (format == OutputFormat::human) {
    printHuman(failure.partial, &failure.message);
  } else {
    printJson(command, failure.partial, &failure);
  }
}

}  // namespace tvqctl
