#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tvq::bench {

// vsftpd from Debian, started as a child on 127.0.0.1 only, with a configuration
// of its own in a temporary folder and a throwaway user whose home (on tmpfs)
// holds an empty sd_card/. Needs root: it installs vsftpd when missing, creates
// the user, and removes both user and folder when it ends.
class VsftpdServer {
 public:
  VsftpdServer();
  ~VsftpdServer();
  VsftpdServer(const VsftpdServer&) = delete;
  VsftpdServer& operator=(const VsftpdServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  std::filesystem::path mediaFolder() const { return home_ / "sd_card"; }
  // Folder for the client's own files, beside the user's home.
  std::filesystem::path scratch() const { return folder_ / "scratch"; }

 private:
  void start();
  void cleanUp();

  std::filesystem::path folder_;
  std::filesystem::path home_;
  std::string user_;
  std::string password_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tvq::bench
