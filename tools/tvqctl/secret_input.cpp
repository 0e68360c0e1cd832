/*
 * Reads a password from the first source given: a file or standard input, then an environment
 * variable, then a prompt with echo off on a terminal. Each outcome carries a secret, an error, or
 * neither. A NUL byte in the file or prompt input turns the outcome into an error.
 */
#include "secret_input.h"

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
  // Drops a trailing carriage return, so a file with CRLF line ends gives the same password.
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

// Reads one line from the terminal on standard input with echo off, and
// restores the terminal whatever happens.
SecretOutcome fromPrompt(std::string_view prompt) {
  termios saved{};
  bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::cerr << prompt << std::flush;
  std::string line;
  char c = 0;
  while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line += c;
  if (haveTerminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::cerr << std::endl;
  return {line, {}};
}

// A NUL byte would silently end the password early on its way out.
SecretOutcome refusingNul(SecretOutcome outcome) {
  if (outcome.secret && outcome.secret->find('\0') != std::string::npos) {
    return {std::nullopt, "the password holds a NUL byte, which cannot be sent"};
  }
  return outcome;
}

}  // namespace

SecretOutcome readSecret(const SecretSource& source) {
  // A file given is the only source tried: its error is returned rather than falling back to the
  // others.
  if (source.file) return refusingNul(fromFile(*source.file));
  if (!source.environmentVariable.empty()) {
    std::string name(source.environmentVariable);
    // An unset variable falls through to the prompt; a set but empty one gives an empty password.
    if (const char* value = std::getenv(name.c_str())) return {std::string(value), {}};
  }
  if (!source.prompt.empty() && ::isatty(STDIN_FILENO))
    return refusingNul(fromPrompt(source.prompt));
  // Neither secret nor error: the caller decides what having no password means.
  return {};
}

}  // namespace tvqctl
