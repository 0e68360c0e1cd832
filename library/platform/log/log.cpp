#include "platform/log/log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "tvq/TVQLog.h"

namespace tvq {
namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& sink() {
  static LogSink current;
  return current;
}

void writeToStandardError(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

void setLogSink(LogSink newSink) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(newSink);
}

namespace platform {

void logLine(std::string_view line) {
  LogSink current;
  {
    std::lock_guard lock(sinkMutex());
    current = sink();
  }
  if (!current) {
    writeToStandardError(line);
    return;
  }
  try {
    current(line);
  } catch (...) {
    // A failing sink must not take the caller down; the line goes to stderr instead.
    writeToStandardError(line);
  }
}

}  // namespace platform
}  // namespace tvq
