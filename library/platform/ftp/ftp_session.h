#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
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

// What a front door asks of a job beyond the job itself.
struct FtpJobRules {
  // Runs on a control connection of its own, opened for the job and closed
  // after it, instead of the one the session keeps between jobs.
  bool ownConnection = false;
  // Lists the parent folder before an upload or a folder creation; that
  // listing's failure is the job's, and a creation whose name is listed there
  // fails with 908 and sends nothing more.
  bool listParentFirst = false;
  // Whether the job fails with 909 when its connection has not logged in within
  // the open limit.
  bool openLimit = true;
  // An upload is reported done no sooner than this after its last block went out.
  std::chrono::milliseconds settleAfterUpload{0};
  // An upload goes to a temporary name and is renamed over the final one once
  // complete (see FtpSession); otherwise it writes the final name directly.
  bool replaceAtomically = true;
};

// The one FTP request engine: jobs run one after the other on one logged-in
// control connection (or each on its own, FtpJobRules::ownConnection), with one
// failure classification, one set of limits and one guard against stale events.
// A job that fails closes the connection only when curl does; the next one then
// logs in again. A step that meets the connection closed by the server while the
// session sat idle runs again on a new one.
//
// Every remote path must stay inside the login's folder: one that leads out of
// it is refused (911) before anything is sent.
//
// An upload goes to a temporary name in the same folder and is renamed over the
// final name once complete, so the folder holds the old file or the new one,
// never a part. A large upload cut short leaves its temporary file; the next
// upload of the same local file (same name, size and time) goes on from where it
// stopped, where the server takes APPE. A server that refuses the rename gets
// the file written under its own name, then and for every later upload of the
// session, and the log says so once.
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
  // An upload: bytes of the file on the server so far, of `total`, after each
  // block of kFtpProgressBlock bytes and at the end. A listing: bytes received
  // so far, `total` 0.
  using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

  FtpSession(const asio::any_io_executor& loop, FtpLogin login, FtpClientOptions options = {});
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Remote paths are relative to the login folder.
  void list(std::string remoteDirectory, ListingDone done, Progress progress = {},
            FtpJobRules rules = {});
  void createDirectory(std::string remotePath, Done done, FtpJobRules rules = {});
  // A path ending in "/" names a directory.
  void remove(std::string remotePath, Done done, FtpJobRules rules = {});
  void upload(std::string localPath, std::string remotePath, Progress progress, Done done,
              FtpJobRules rules = {});
  // Drops every job unreported and closes the connection.
  void cancelAll();
  // Whether the server refused a rename, so that uploads now write their files
  // under their own names instead of replacing them whole.
  bool writesInPlace() const;
  // Where the upload that runs, or the one that ended last, started sending:
  // the bytes of the temporary file it went on from, 0 from the first byte;
  // empty while it has not begun to send (or never did).
  std::optional<std::uint64_t> uploadSentFrom() const;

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
