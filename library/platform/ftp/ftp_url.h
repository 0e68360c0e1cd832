#pragma once

#include <string>
#include <string_view>

#include "platform/ftp/ftp_login.h"

namespace tvq::platform {

// A control byte inside a path or a login would end the FTP command early and
// let the rest run as a command of its own.
bool holdsControlBytes(std::string_view text);

// Whether `remotePath` names `folder` or something inside it, both relative to
// the login folder ("./" in front or not): it begins with the folder, and what
// follows stays inside it as staysInMediaFolder() tells of a name an app gives
// (not absolute, no ".." segment).
bool staysInFolder(std::string_view remotePath, std::string_view folder);

// The URL of a remote path relative to the login folder. Each segment is escaped
// so that spaces, "#", "%", "?" and ";" reach the server as they stand; "." and
// empty segments are dropped. A directory URL ends in "/".
std::string ftpDirectoryUrl(const FtpLogin& login, std::string_view remotePath);
std::string ftpFileUrl(const FtpLogin& login, std::string_view remotePath);

// How a remote path is deleted: a path ending in "/" is a folder (RMD), any
// other a file (DELE). `path` is the one given without its trailing slashes.
struct FtpDeletion {
  bool folder = false;
  std::string path;
  std::string command(std::string_view target) const {
    return (folder ? "RMD " : "DELE ") + std::string(target);
  }
};
FtpDeletion ftpDeletionOf(std::string remotePath);

}  // namespace tvq::platform
