#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ftp/ftp_client_options.h"
#include "platform/ftp/ftp_listing_parser.h"
#include "platform/ftp/ftp_login.h"

namespace tvq::platform {

// Upload progress is reported after each block of this size that the connection
// took, and at the end.
inline constexpr std::uint64_t kFtpProgressBlock = 32768;

// What a transfer tells while curl runs it. Each is called from inside a libcurl
// callback on the engine's thread, so none may call libcurl or touch the client.
struct FtpTransferEvents {
  // Listing bytes received so far.
  std::function<void(std::uint64_t received)> listingReceived;
  // Upload bytes that the connection has taken so far.
  std::function<void(std::uint64_t accepted)> uploadAccepted;
  // The upload has given curl the last of its content.
  std::function<void()> uploadHandedOver;
};

// How a transfer meets the control connection of its request.
enum class FtpConnection {
  // Opens the request's connection and logs in.
  Opens,
  // Goes on on the connection that the request's previous transfer left open.
  Continues,
};

// One step of a request on one curl handle: list, store or run one command.
// Built on the client's thread, run on the engine's; what it found is read back
// on the client's thread once the engine reports it finished, except
// loggedIn(), which may be read at any time.
class FtpTransfer {
 public:
  using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
  using Clock = std::chrono::steady_clock;

  // A local file opened for an upload, and what it was when opened.
  struct LocalFile {
    File file{nullptr, &std::fclose};
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
  };
  // Nothing when `path` cannot be opened or is not a regular file.
  static std::optional<LocalFile> openLocalFile(const std::string& path);

  static std::shared_ptr<FtpTransfer> listing(const FtpLogin& login,
                                              const FtpClientOptions& options,
                                              FtpConnection connection,
                                              std::string_view remoteDirectory,
                                              FtpTransferEvents events);
  // Sends `size` bytes from where `file` stands. `append` adds them to the end
  // of the remote file (APPE) instead of replacing it (STOR).
  static std::shared_ptr<FtpTransfer> upload(const FtpLogin& login, const FtpClientOptions& options,
                                             FtpConnection connection, std::string_view remoteFile,
                                             File file, std::uint64_t size,
                                             FtpTransferEvents events, bool append = false);
  // Asks for the size of a remote file (SIZE); read it with remoteSize().
  static std::shared_ptr<FtpTransfer> sizeQuery(const FtpLogin& login,
                                                const FtpClientOptions& options,
                                                FtpConnection connection,
                                                std::string_view remoteFile);
  // Runs one command, such as "MKD name", in `remoteDirectory` (relative to the
  // login folder).
  static std::shared_ptr<FtpTransfer> command(const FtpLogin& login,
                                              const FtpClientOptions& options,
                                              FtpConnection connection,
                                              std::string_view remoteDirectory,
                                              const std::string& commandLine);
  // Several commands in a row; the first refused ends the transfer.
  static std::shared_ptr<FtpTransfer> commands(const FtpLogin& login,
                                               const FtpClientOptions& options,
                                               FtpConnection connection,
                                               std::string_view remoteDirectory,
                                               const std::vector<std::string>& commandLines);

  ~FtpTransfer();
  FtpTransfer(const FtpTransfer&) = delete;
  FtpTransfer& operator=(const FtpTransfer&) = delete;

  CURL* handle() const { return curl_; }
  bool opensConnection() const { return opensConnection_; }
  // Whether the server has accepted the login. Thread-safe.
  bool loggedIn() const { return loggedIn_.load(std::memory_order_relaxed); }
  // Whether the transfer was ended because its data connection, once moving,
  // moved nothing for the stalled-data limit: the server took no byte and
  // sent none. A time-out, whatever curl's result says.
  bool stalled() const { return stalled_; }
  // Makes curl give up on this transfer at its next chance, even inside a
  // blocking wait. Thread-safe.
  void abandon() { abandoned_.store(true, std::memory_order_relaxed); }

  // The last final reply of the server if it told of a failure (400 and up), else 0.
  int lastFailureReply() const { return lastReply_ >= 400 ? lastReply_ : 0; }
  // The line of that reply as the server sent it, such as "553 Could not create
  // file."; empty when lastFailureReply() is 0.
  std::string lastFailureReplyText() const {
    return lastFailureReply() != 0 ? lastReplyText_ : std::string();
  }
  // Whether this transfer, finished with `result`, met a session that the
  // server had ended while it sat idle: curl took the open connection over from
  // an earlier transfer, and its first command failed there, with a 421 ("421
  // Timeout.", the command not run) or with the connection gone and no reply.
  // The transfer did nothing on the server and may run again on a new
  // connection. (A close that arrives before the transfer starts never comes
  // here: the engine opens a new connection for it.)
  bool metConnectionClosedWhileIdle(CURLcode result) const;
  // What a size query found, once finished; empty if the server did not say.
  std::optional<std::uint64_t> remoteSize() const;
  // The failure code of a transfer that curl ended with `result`, where the
  // transfer itself tells it: the local file could not be read, the server
  // refused, the data connection never came, or an upload was cut short once
  // logged in. Nothing otherwise.
  std::optional<int> failureCode(CURLcode result) const;
  // What went wrong when no reply of the server tells it (ftpFailureCause());
  // empty when one does.
  std::string failureCause(CURLcode result, const FtpLogin& login) const;
  // The entries of a finished listing, their names as the server's bytes.
  std::vector<FtpListingEntry> takeEntries() { return parser_.finish(); }
  // The same with names as delivered to callers: the server's bytes, read as
  // Mac Roman, in UTF-8.
  std::vector<FtpListingEntry> takeDeliveredEntries();
  // Upload bytes given to curl so far; at the end, all that the connection took.
  std::uint64_t handedOver() const { return handedOver_; }
  // When the upload found no more content to send; empty before that.
  std::optional<Clock::time_point> lastBlockHandedOver() const { return lastBlockHandedOver_; }

 private:
  FtpTransfer(const FtpLogin& login, const FtpClientOptions& options, FtpConnection connection,
              FtpTransferEvents events);

  static std::size_t onReply(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onIgnoredData(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onListingData(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onUploadData(char* buffer, std::size_t size, std::size_t count, void* self);
  static int onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t,
                        curl_off_t uploaded);
  bool stalledNow(std::uint64_t moved);
  void reportAccepted();

  CURL* curl_;
  bool opensConnection_;
  FtpTransferEvents events_;
  curl_slist* commands_ = nullptr;
  int lastReply_ = 0;
  int firstReply_ = 0;
  std::string lastReplyText_;
  std::atomic<bool> loggedIn_{false};
  std::atomic<bool> abandoned_{false};
  FtpListingParser parser_;
  std::uint64_t received_ = 0;
  File file_{nullptr, &std::fclose};
  bool upload_ = false;
  std::uint64_t size_ = 0;
  std::uint64_t handedOver_ = 0;
  std::uint64_t reportedAccepted_ = 0;
  std::uint64_t sent_ = 0;
  bool localReadFailed_ = false;
  std::optional<Clock::time_point> lastBlockHandedOver_;
  const std::chrono::milliseconds stalledDataLimit_;
  // Bytes the data connection had moved when last seen moving, and when; empty
  // until data begins to move.
  std::uint64_t lastMoved_ = 0;
  std::optional<Clock::time_point> lastMovement_;
  bool stalled_ = false;
};

}  // namespace tvq::platform
