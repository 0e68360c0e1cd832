#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tvq/TVQDeviceSettings.h"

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
    // Seconds by which the server delays the 226 that confirms an upload.
    double late226 = 0;
    // Seconds by which the server delays its reply to QUIT.
    double lateQuit = 0;
    // Seconds by which the server delays its refusal of a wrong login.
    double failedLoginDelay = 0;
    // Commands answered with the given reply code instead of being run.
    std::map<std::string, int> replyCodes;
    // The server agrees to every data connection and never makes one.
    bool noDataConnection = false;
    // The server opens an upload's data connection and never reads from it.
    bool stallUploads = false;
    // Seconds without a command after which the server ends a session, as
    // `idleClose` says. The command log shows "N IDLE-CLOSE" when it does.
    double idleLimit = 0;
    enum class IdleClose {
      // "421 Control connection timed out.", then a close.
      With421,
      // A close without a word.
      Silently,
      // The connection stays; the next command gets "421 Timeout.", then a close.
      AtNextCommand,
    };
    IdleClose idleClose = IdleClose::With421;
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
  // Every command received so far, one line each: session number, command and,
  // for the commands that name a path or a user, its argument. Never a password.
  std::vector<std::string> commandLog() const;

  // Stops the server's process (SIGSTOP) as a server that hangs: it reads
  // nothing more and says nothing, while the system still takes connections
  // and bytes up to its buffers. resume() lets it go on; the server is always
  // let go on before it ends.
  void freeze() const;
  void resume() const;

  // Settings that name this server as the device's file server, with its login.
  DeviceSettings deviceSettings() const;
  // Makes objects created from now on use this server as the device's file
  // server, logging in with `password` (the server's own by default).
  void becomeTheDevice() const;
  void becomeTheDevice(const std::string& password) const;

 private:
  void launch();
  // Beside the served folder, so that listings never show it.
  std::filesystem::path commandLogPath() const { return root_.string() + "-commands.log"; }

  Options options_;
  std::filesystem::path root_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tvq::test
