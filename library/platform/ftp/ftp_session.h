#pragma once

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ftp/ftp_client_options.h"
#include "platform/ftp/ftp_listing_parser.h"
#include "platform/ftp/ftp_login.h"
#include "tvq/TVQFailureReport.h"

namespace tvq::platform {

// One logged-in FTP session that runs its jobs one after the other on the same
// control connection: one login for a whole batch, and no listing or pause that
// a job does not ask for. A job that fails closes the connection only when curl
// does; the next one then logs in again. A step that meets the connection closed
// by the server while the session sat idle runs again on a new one.
//
// An upload goes to a temporary name in the same folder and is renamed over the
// final name once complete, so the folder holds the old file or the new one,
// never a part. A large upload cut short leaves its temporary file; the next
// upload of the same local file (same name, size and time) goes on from where it
// stopped, where the server takes APPE.
//
// Use it from the thread that runs `loop`; every outcome arrives there, never
// from inside the call that queued the job. Destroying the session abandons
// what it runs and holds: nothing more is reported.
class FtpSession {
 public:
  // The job's failure, or nothing when it succeeded.
  using Done = std::function<void(std::optional<TVQFailureReport>)>;
  using ListingDone =
      std::function<void(std::optional<TVQFailureReport>, std::vector<FtpListingEntry>)>;
  // Bytes of the file on the server so far, of `total`.
  using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

  FtpSession(const asio::any_io_executor& loop, FtpLogin login, FtpClientOptions options = {});
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Remote paths are relative to the login folder, as for FtpClient.
  void list(std::string remoteDirectory, ListingDone done);
  void createDirectory(std::string remotePath, Done done);
  // A path ending in "/" names a directory.
  void remove(std::string remotePath, Done done);
  void upload(std::string localPath, std::string remotePath, Progress progress, Done done);
  // Drops every job unreported and closes the connection.
  void cancelAll();

  // The temporary name an upload of a file of `size` bytes changed at
  // `modifiedNs` uses for `remoteName`: in the same folder, starting with "."
  // and holding none of the name tags the device plays.
  static std::string temporaryName(const std::string& remotePath, std::uint64_t size,
                                   std::int64_t modifiedNs);
  // Whether a listed name is such a temporary file.
  static bool isTemporaryName(const std::string& name);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tvq::platform
