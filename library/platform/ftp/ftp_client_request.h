#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ftp/ftp_client_options.h"
#include "platform/ftp/ftp_client_receiver.h"
#include "platform/ftp/ftp_engine.h"
#include "platform/ftp/ftp_login.h"
#include "platform/ftp/ftp_transfer.h"

namespace tvq::platform {

enum class FtpRequestKind { Listing, DirectoryCreation, Upload, Deletion };

// A request as it waits in a client's queue.
struct FtpQueuedRequest {
  FtpRequestId id = 0;
  FtpRequestKind kind = FtpRequestKind::Listing;
  std::string remotePath;
  std::string localPath;
};

// One request of an FtpClient, from the report that schedules it to its last
// one, on a control connection of its own. It owns all that it runs: the
// transfer in the engine's hands, its timers and its local file.
//
// Destroying it cancels it: the transfer is abandoned, with the engine that
// runs it, and every step it left waiting, on the loop or on the engine's
// thread, holds only a weak pointer to it and does nothing once it is gone.
// That weak pointer is the client's one guard against stale events.
//
// It lives on the loop; only its client holds it, except while one of its own
// steps runs.
class FtpClientRequest : public std::enable_shared_from_this<FtpClientRequest> {
 public:
  using Report = std::function<void(FtpClientReceiver&, FtpClient&)>;

  // The client that runs the request and passes its reports on.
  class Owner {
   public:
    virtual ~Owner() = default;
    // Makes one report of `request`; returns whether the client still runs the
    // request afterwards (its receiver may stop or destroy the client).
    virtual bool report(const FtpClientRequest& request, const Report& report) = 0;
    // Ends the request with its last report; the request does nothing more.
    virtual void finish(FtpClientRequest& request, const Report& lastReport) = 0;
  };

  // Runs on `engine`, or on an engine of its own if there is none.
  static std::shared_ptr<FtpClientRequest> create(FtpQueuedRequest request, FtpLogin login,
                                                  FtpClientOptions options,
                                                  asio::any_io_executor loop,
                                                  std::unique_ptr<FtpEngine> engine, Owner& owner);
  ~FtpClientRequest();
  FtpClientRequest(const FtpClientRequest&) = delete;
  FtpClientRequest& operator=(const FtpClientRequest&) = delete;

  // Reports the request scheduled, one loop turn later, and then begins it.
  void schedule();
  // The engine, for the client's next request, unless it still runs a transfer
  // of this one: that engine goes with the request.
  std::unique_ptr<FtpEngine> releaseEngine();

 private:
  // The transfers one request runs, one after the other.
  enum class Stage { Listing, ParentListing, Upload, Command };

  FtpClientRequest(FtpQueuedRequest request, FtpLogin login, FtpClientOptions options,
                   asio::any_io_executor loop, std::unique_ptr<FtpEngine> engine, Owner& owner);

  template <typename Step>
  auto whileAlive(Step step);
  template <typename Step>
  auto fromEngine(Step step);

  void begin();
  bool openLocalFile();
  void run(Stage stage, std::shared_ptr<FtpTransfer> transfer);
  void transferFinished(CURLcode result);
  void continueAfterParentListing(FtpTransfer& listing);
  void armOpenLimit();
  void armConfirmLimit();
  void settleUpload(std::optional<FtpTransfer::Clock::time_point> lastBlock);
  bool reportUploadProgress(std::uint64_t accepted);
  FtpTransferEvents listingEvents();
  FtpTransferEvents uploadEvents();
  int failureCode(const FtpTransfer& transfer, CURLcode result) const;
  void fail(int failureCode, std::string serverReply = {}, std::string cause = {});
  void finish(const Report& lastReport);

  const FtpQueuedRequest request_;
  const FtpLogin login_;
  const FtpClientOptions options_;
  const asio::any_io_executor loop_;
  Owner& owner_;

  std::unique_ptr<FtpEngine> engine_;
  Stage stage_ = Stage::Listing;
  // The transfer the engine runs for the request; null when none runs.
  std::shared_ptr<FtpTransfer> transfer_;
  FtpTransfer::File file_{nullptr, &std::fclose};
  std::uint64_t fileSize_ = 0;
  std::uint64_t progressReported_ = 0;
  asio::steady_timer openTimer_;
  asio::steady_timer confirmTimer_;
  asio::steady_timer settleTimer_;
};

}  // namespace tvq::platform
