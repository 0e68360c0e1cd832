#include "value_checks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

namespace tvqctl {

std::optional<std::int64_t> parseWholeNumber(std::string_view text, std::int64_t max) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parseSeconds(std::string_view text) {
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size() || !(value > 0) || value > 86400) {
    return std::nullopt;
  }
  return value;
}

bool isMediaFileName(std::string_view name) {
  constexpr std::array<std::string_view, 4> endings = {".mp4", ".jpeg", ".jpg", ".png"};
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view ending) {
    return name.size() > ending.size() && name.ends_with(ending);
  });
}

std::string checkRemoteName(std::string_view what, std::string_view name) {
  if (name.empty()) return std::string(what) + " is empty";
  bool control = std::any_of(name.begin(), name.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (control) return std::string(what) + " holds a control character";
  return {};
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace tvqctl
