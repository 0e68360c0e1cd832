#pragma once

#include <string>
#include <string_view>

namespace tvq::platform {

// The text after the last "/", trailing "/" disregarded: "/var/a/photo.jpg" and
// "/var/a/photo.jpg/" both give "photo.jpg"; a path without "/" is its own last
// component.
std::string lastPathComponent(std::string_view path);

// The path without its last component and the "/" before it: "./sd_card/photo.jpg"
// gives "./sd_card", "photo.jpg" gives "", "/photo.jpg" gives "/".
std::string parentPath(std::string_view path);

}  // namespace tvq::platform
