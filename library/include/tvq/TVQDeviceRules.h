#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tvq {

// What the device takes and where it keeps things, written once for the
// library, its tools and its bindings.

// The address and login that a device has out of the box.
inline constexpr std::uint16_t kDefaultCommandPort = 9910;
inline constexpr std::uint16_t kDefaultFtpPort = 21;
inline constexpr std::string_view kDefaultFtpUser = "velmor";
inline constexpr std::string_view kDefaultFtpPassword = "pexturovang";

// The folder of the device's FTP server that holds what it plays, relative to
// the login folder. Remote names of the file manager are relative to it.
inline constexpr std::string_view kMediaFolder = "./sd_card";

// The endings of the files that the device plays; the test is case-sensitive.
inline constexpr std::array<std::string_view, 4> kMediaSuffixes = {".mp4", ".jpeg", ".jpg", ".png"};

// The most payload bytes one request frame carries: a frame is at most 1024
// bytes, of which 6 are its header and 1 its end marker.
inline constexpr std::size_t kMaxPayloadBytes = 1024 - 6 - 1;

// The keys of the payload texts ("key=value", fields joined by "&").
namespace payload_keys {
inline constexpr std::string_view kAdvertisersCode = "AdvertisersCode";
inline constexpr std::string_view kDeviceName = "DeviceName";
inline constexpr std::string_view kDomain = "Domain";
inline constexpr std::string_view kPower = "Power";
inline constexpr std::string_view kLuminance = "Luminance";
inline constexpr std::string_view kAngle = "Angle";
inline constexpr std::string_view kPlaying = "playing";
inline constexpr std::string_view kSsid = "ssid";
inline constexpr std::string_view kPass = "pass";
inline constexpr std::string_view kEncry = "encry";
inline constexpr std::string_view kWifiName = "wifiname";
inline constexpr std::string_view kWifiPass = "wifipass";
inline constexpr std::string_view kDisplayImageId = "DisplayImageId";
}  // namespace payload_keys

// Whether the device would play a file of this name: it ends in one of
// kMediaSuffixes. The device asks only for the ending.
constexpr bool namesMediaFile(std::string_view name) {
  for (const std::string_view suffix : kMediaSuffixes) {
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      return true;
    }
  }
  return false;
}

// Whether a name relative to the media folder stays inside it: it is not
// absolute and no segment of it is "..". "album/photo.jpg" stays; "../x",
// "album/../../x" and "/etc/x" leave. The empty name is the folder itself.
constexpr bool staysInMediaFolder(std::string_view name) {
  if (!name.empty() && name.front() == '/') return false;
  while (true) {
    const std::size_t slash = name.find('/');
    if (name.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

// Whether a name relative to the media folder names something inside it rather
// than the folder itself ("", ".", "./" and "/" name the folder).
constexpr bool namesEntryInMediaFolder(std::string_view name) {
  if (!staysInMediaFolder(name)) return false;
  while (true) {
    const std::size_t slash = name.find('/');
    const std::string_view segment = name.substr(0, slash);
    if (!segment.empty() && segment != ".") return true;
    if (slash == std::string_view::npos) return false;
    name.remove_prefix(slash + 1);
  }
}

}  // namespace tvq
