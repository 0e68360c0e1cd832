/*
 * Turns remote paths, relative to the login folder, into the FTP URLs that curl takes, and checks
 * or splits paths without talking to the server. pathUrl builds on serverUrl and escapes each path
 * segment with appendEscaped. ftpDirectoryUrl and ftpFileUrl differ only in the trailing "/" of a
 * folder URL.
 */
#include "platform/ftp/ftp_url.h"

#include <algorithm>
#include <cctype>

#include "tvq/TVQDeviceRules.h"

namespace tvq::platform {
namespace {

// Keeps letters, digits and "-._~" and writes any other byte as "%" and two upper-case hex digits,
// so "a b" becomes "a%20b".
void appendEscaped(std::string& url, std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    }
  }
}

std::string serverUrl(const FtpLogin& login) {
  const bool ipv6 = login.host.find(':') != std::string::npos;
  std::string url = "ftp://";
  url += ipv6 ? "[" + login.host + "]" : login.host;
  url += ':';
  url += std::to_string(login.port);
  url += '/';
  return url;
}

std::string pathUrl(const FtpLogin& login, std::string_view remotePath, bool directory) {
  std::string url = serverUrl(login);
  // curl reads a leading "%2F" as the root folder instead of the login folder.
  if (!remotePath.empty() && remotePath.front() == '/') url += "%2F";
  bool first = true;
  while (!remotePath.empty()) {
    const auto slash = remotePath.find('/');
    const auto segment = remotePath.substr(0, slash);
    remotePath.remove_prefix(slash == std::string_view::npos ? remotePath.size() : slash + 1);
    // Empty and "." segments are dropped, so "a//./b" gives ".../a/b".
    if (segment.empty() || segment == ".") continue;
    if (!first) url += '/';
    appendEscaped(url, segment);
    first = false;
  }
  // An empty path already ends in the server's "/" and gets no second one.
  if (directory && url.back() != '/') url += '/';
  return url;
}

}  // namespace

FtpDeletion ftpDeletionOf(std::string remotePath) {
  FtpDeletion deletion;
  // Trailing slashes are stripped down to one character, so "dir//" gives folder "dir" while a
  // lone "/" stays "/".
  deletion.folder = !remotePath.empty() && remotePath.back() == '/';
  while (remotePath.size() > 1 && remotePath.back() == '/') remotePath.pop_back();
  deletion.path = std::move(remotePath);
  return deletion;
}

bool staysInFolder(std::string_view remotePath, std::string_view folder) {
  const auto withoutHere = [](std::string_view path) {
    while (path.starts_with("./")) path.remove_prefix(2);
    return path == "." ? std::string_view() : path;
  };
  remotePath = withoutHere(remotePath);
  folder = withoutHere(folder);
  if (!folder.empty()) {
    if (!remotePath.starts_with(folder)) return false;
    remotePath.remove_prefix(folder.size());
    // The folder must end at a "/" or at the path's end, so "media2/x" is refused for folder
    // "media".
    if (!remotePath.empty() && !remotePath.starts_with('/')) return false;
    if (!remotePath.empty()) remotePath.remove_prefix(1);
  }
  // What follows is a name inside the folder, as an app gives it.
  return staysInMediaFolder(remotePath);
}

// True for any byte below 0x20, such as CR or LF, and for DEL.
bool holdsControlBytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::string ftpDirectoryUrl(const FtpLogin& login, std::string_view remotePath) {
  return pathUrl(login, remotePath, true);
}

std::string ftpFileUrl(const FtpLogin& login, std::string_view remotePath) {
  return pathUrl(login, remotePath, false);
}

}  // namespace tvq::platform
