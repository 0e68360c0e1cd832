#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tvq::test {

// A real FTP server (pyftpdlib) on 127.0.0.1 at a free port, serving a fresh
// temporary folder that holds an empty sd_card/. Stopped, and its folder
// removed, when the object ends.
class FtpServer {
 public:
  struct Options {
    std::string user = "tester";
    std::string password = "test-password";
    // When set, the server ends the session once an upload has sent this many bytes.
    std::uint64_t dropUploadsAfter = 0;
    // When set, the server ends the session once a listing has sent this many bytes.
    std::uint64_t dropListingsAfter = 0;
    // The first this many sessions get the greeting and then no reply at all.
    int stallSessions = 0;
    // The server never answers QUIT, as a server that hangs at the end of a session.
    bool ignoreQuit = false;
  };

  FtpServer();
  explicit FtpServer(Options options);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path mediaFolder() const { return root_ / "sd_card"; }
  const Options& options() const { return options_; }

  // Makes objects created from now on use this server as the device's file
  // server, logging in with `password` (the server's own by default).
  void becomeTheDevice() const;
  void becomeTheDevice(const std::string& password) const;

 private:
  void launch();

  Options options_;
  std::filesystem::path root_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tvq::test
