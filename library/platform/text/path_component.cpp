/*
 * Works on paths purely as text, with trailing slashes dropped first so that "a/b/" acts like
 * "a/b". The trimming stops at one character, so "/" stays the root.
 */
#include "platform/text/path_component.h"

namespace tvq::platform {
namespace {

std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
  const auto trimmed = withoutTrailingSlashes(path);
  const auto slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string parentPath(std::string_view path) {
  auto trimmed = withoutTrailingSlashes(path);
  const auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  // The result is trimmed again so that "a//b" gives "a".
  trimmed = withoutTrailingSlashes(trimmed.substr(0, slash));
  return std::string(trimmed);
}

}  // namespace tvq::platform
