#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "platform/ftp/ftp_client_options.h"
#include "platform/ftp/ftp_client_receiver.h"
#include "platform/ftp/ftp_login.h"

namespace tvq::platform {

// An FTP client for one server with a first-in-first-out queue of requests, run
// one at a time once started, each on a control connection of its own with the
// data connections in active mode. Reports go to the receiver on `loop`, one
// request after the other: scheduled, then progress, then its result.
//
// Each request runs as a job of the one request engine (FtpSession), with the
// client's rules: a connection of its own, the parent folder listed before an
// upload or a creation, the open limit for all but a deletion, and a pause
// after an upload. libcurl runs on a thread of the engine's own, never on
// `loop`: however slowly a server answers, no call of the client blocks.
//
// Use it from the thread that runs `loop`. After stopAndCancelAll(), and after
// destruction, nothing more is reported of what the client held.
//
// Typical owner (the client is declared after what it reports to):
//   class Owner : private FtpClientReceiver {
//     FtpClient client_{loop, ftpLoginFrom(settings)};
//     Owner() { client_.setReceiver(this); }
//     void send(const std::string& path) {
//       client_.queueUpload(path, "./" + lastPathComponent(path));
//       client_.start();
//     }
//     void ftpUploadCompleted(FtpClient&, FtpRequestId) override { ... }
//   };
class FtpClient {
 public:
  FtpClient(const asio::any_io_executor& loop, FtpLogin login, FtpClientOptions options = {});
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // Not owned; it must outlive the client or be replaced first. May be null.
  void setReceiver(FtpClientReceiver* receiver);

  FtpRequestId queueListing(std::string remoteDirectory);
  FtpRequestId queueDirectoryCreation(std::string remotePath);
  // Overwrites a remote file of the same name. The local file is opened, and its
  // size taken, when the request begins.
  FtpRequestId queueUpload(std::string localPath, std::string remotePath);
  // A path ending in "/" names a directory.
  FtpRequestId queueDeletion(std::string remotePath);

  // Runs the queue unless it is already running or empty.
  void start();
  void stopAndCancelAll();
  bool isRunning() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tvq::platform
