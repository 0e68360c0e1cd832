#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ftp/ftp_listing_parser.h"
#include "tvq/TVQFailureReport.h"

namespace tvq::platform {

class FtpClient;

// Names one queued request of a client; counts up from 1 per client.
using FtpRequestId = std::uint64_t;

// Receives what an FTP client reports. Override only the events you need; the
// others do nothing. Every event arrives on the client's loop, never from inside
// libcurl, so a receiver may queue, start, stop or even destroy the client.
class FtpClientReceiver {
 public:
  virtual ~FtpClientReceiver() = default;

  // The request was taken from the queue; it begins right after this returns.
  virtual void ftpRequestScheduled(FtpClient&, FtpRequestId) {}
  // Entries in the server's order, their names as the server's bytes read one
  // per Mac OS Roman character.
  virtual void ftpListingCompleted(FtpClient&, FtpRequestId, const std::vector<FtpListingEntry>&) {}
  virtual void ftpDirectoryCreated(FtpClient&, FtpRequestId) {}
  virtual void ftpFileDeleted(FtpClient&, FtpRequestId) {}
  // Bytes moved divided by the bytes expected; an upload ends at exactly 1.0.
  virtual void ftpProgress(FtpClient&, FtpRequestId, float /*progress*/) {}
  virtual void ftpUploadCompleted(FtpClient&, FtpRequestId) {}
  virtual void ftpRequestFailed(FtpClient&, FtpRequestId, const TVQFailureReport&) {}
  // Right after the last report of the last request queued.
  virtual void ftpQueueEmpty(FtpClient&) {}
};

}  // namespace tvq::platform
