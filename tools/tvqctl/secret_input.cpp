#include "secret_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace tvqctl {
namespace {

std::string firstLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

SecretOutcome fromFile(const std::string& path) {
  if (path == "-") return {firstLine(std::cin), {}};
  std::ifstream in(path);
  if (!in)
    return {std::nullopt, "cannot read the password file " + path + ": " + std::strerror(errno)};
  return {firstLine(in), {}};
}

// Reads one line from the terminal with echo off, and restores the terminal
// whatever happens.
SecretOutcome fromPrompt(std::string_view prompt) {
  int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return {};
  termios saved{};
  bool haveTerminal = ::tcgetattr(tty, &saved) == 0;
  if (haveTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  std::string text(prompt);
  (void)!::write(tty, text.data(), text.size());
  std::string line;
  char c = 0;
  while (::read(tty, &c, 1) == 1 && c != '\n') line += c;
  if (haveTerminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  return {line, {}};
}

}  // namespace

SecretOutcome readSecret(const SecretSource& source) {
  if (source.file) return fromFile(*source.file);
  if (!source.environmentVariable.empty()) {
    std::string name(source.environmentVariable);
    if (const char* value = std::getenv(name.c_str())) return {std::string(value), {}};
  }
  if (!source.prompt.empty() && ::isatty(STDIN_FILENO)) return fromPrompt(source.prompt);
  return {};
}

}  // namespace tvqctl
