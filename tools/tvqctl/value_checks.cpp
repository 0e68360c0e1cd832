/*
 * Checks and parses values given on the command line or sent to the device. Each check returns an
 * empty string when the value passes and a message naming `what` otherwise; each parser returns no
 * value on any bad input.
 */
#include "value_checks.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include "utf8_text.h"

namespace tvqctl {

std::optional<std::int64_t> parseWholeNumber(std::string_view text, std::int64_t max) {
  // Only ASCII digits pass, so signs, spaces and an empty text are refused before parsing; "007"
  // gives 7.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a number past the int64 range as an error, so overflow gives no value as
  // well.
  if (error != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parseSeconds(std::string_view text) {
  // strtod needs a NUL-terminated string, hence the copy.
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  // Accepts values in (0, 86400]: "nan" fails !(value > 0), "inf" fails the upper bound and
  // trailing characters fail the end check.
  if (copy.empty() || end != copy.c_str() + copy.size() || !(value > 0) || value > 86400) {
    return std::nullopt;
  }
  return value;
}

std::string checkDeviceText(std::string_view what, std::string_view text) {
  if (!isValidUtf8(text)) return std::string(what) + " is not valid UTF-8";
  if (text.find('\0') != std::string_view::npos) return std::string(what) + " holds a NUL byte";
  return {};
}

std::string checkRemoteName(std::string_view what, std::string_view name) {
  if (name.empty()) return std::string(what) + " is empty";
  if (auto problem = checkDeviceText(what, name); !problem.empty()) return problem;
  // Only C0 controls and DEL are refused here; C1 characters pass.
  bool control = std::any_of(name.begin(), name.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (control) return std::string(what) + " holds a control character";
  return {};
}

std::string checkMediaName(std::string_view what, std::string_view name) {
  if (auto problem = checkRemoteName(what, name); !problem.empty()) return problem;
  const std::string quoted = std::string(what) + " \"" + std::string(name) + "\"";
  // name is not empty here, as checkRemoteName refuses an empty one, so name.front() has a byte to
  // read.
  if (!tvq::staysInMediaFolder(name)) {
    return quoted + " would reach outside the media folder" +
           (name.front() == '/' ? " (it starts with /)" : " (it holds a .. segment)");
  }
  if (!tvq::namesEntryInMediaFolder(name)) return quoted + " names the media folder itself";
  return {};
}

std::string checkRequestSize(std::string_view what,
                             std::initializer_list<std::string_view> requestTexts) {
  std::size_t bytes = 0;
  for (auto text : requestTexts) bytes += text.size();
  // The limit applies to the texts' total size, not to any one of them.
  if (bytes <= maxRequestTextBytes) return {};
  return std::string(what) + " is too long: its request would carry " + std::to_string(bytes) +
         " bytes of text, and at most " + std::to_string(maxRequestTextBytes) + " fit";
}

// "a/b//" gives "b"; a lone "/" is kept by the loop and gives an empty string.
std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace tvqctl
