#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ftp/ftp_listing_parser.h"
#include "platform/ftp/ftp_login.h"

namespace tvq::platform {

// What a transfer tells while curl runs it. Each is called from inside a libcurl
// callback, so none may call libcurl.
struct FtpTransferEvents {
  // Listing bytes received so far.
  std::function<void(std::uint64_t received)> listingReceived;
  // Upload bytes that the connection has taken so far, one call per block.
  std::function<void(std::uint64_t accepted)> uploadAccepted;
};

// One connection's worth of work on one curl handle: log in, list, store or run
// one command, log out. Nothing is shared between transfers.
class FtpTransfer {
 public:
  using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
  using Clock = std::chrono::steady_clock;

  static std::unique_ptr<FtpTransfer> listing(const FtpLogin& login,
                                              std::string_view remoteDirectory,
                                              FtpTransferEvents events);
  static std::unique_ptr<FtpTransfer> upload(const FtpLogin& login, std::string_view remoteFile,
                                             File file, std::uint64_t size,
                                             FtpTransferEvents events);
  // Runs one command, such as "MKD path", in the login folder.
  static std::unique_ptr<FtpTransfer> command(const FtpLogin& login,
                                              const std::string& commandLine);

  ~FtpTransfer();
  FtpTransfer(const FtpTransfer&) = delete;
  FtpTransfer& operator=(const FtpTransfer&) = delete;

  CURL* handle() const { return curl_; }
  // Whether the server has accepted the login.
  bool loggedIn() const { return loggedIn_; }
  // The last final reply of the server if it told of a failure (400 and up), else 0.
  int lastFailureReply() const { return lastReply_ >= 400 ? lastReply_ : 0; }
  // Whether reading the local file failed during an upload.
  bool localReadFailed() const { return localReadFailed_; }
  // The names of a finished listing, as the server's bytes.
  std::vector<std::string> takeNames() { return parser_.finish(); }
  // Tells of the last block, which curl never asks past.
  void finishUpload();
  // When the upload found no more content to send; empty before that.
  std::optional<Clock::time_point> lastBlockHandedOver() const { return lastBlockHandedOver_; }

 private:
  explicit FtpTransfer(const FtpLogin& login, FtpTransferEvents events);

  static std::size_t onReply(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onListingData(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onUploadData(char* buffer, std::size_t size, std::size_t count, void* self);
  void reportAccepted();

  CURL* curl_;
  FtpTransferEvents events_;
  curl_slist* commands_ = nullptr;
  int lastReply_ = 0;
  bool loggedIn_ = false;
  FtpListingParser parser_;
  std::uint64_t received_ = 0;
  File file_{nullptr, &std::fclose};
  std::uint64_t size_ = 0;
  std::uint64_t handedOver_ = 0;
  std::uint64_t reportedAccepted_ = 0;
  bool localReadFailed_ = false;
  std::optional<Clock::time_point> lastBlockHandedOver_;
};

}  // namespace tvq::platform
