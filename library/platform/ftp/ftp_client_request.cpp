#include "platform/ftp/ftp_client_request.h"

#include <algorithm>
#include <asio/post.hpp>
#include <utility>

#include "platform/ftp/ftp_failure.h"
#include "platform/ftp/ftp_url.h"
#include "platform/text/path_component.h"

namespace tvq::platform {
namespace {

// A listing's progress is measured against a fixed total, so it stays near 0.
constexpr double kListingProgressTotal = 2147483648.0;
// Completion is reported no sooner than this after the last block went out.
constexpr auto kUploadSettleTime = std::chrono::milliseconds(100);
// Upload progress is reported after each block of this size that the connection took.
constexpr std::uint64_t kProgressBlock = 32768;

}  // namespace

std::shared_ptr<FtpClientRequest> FtpClientRequest::create(FtpQueuedRequest request, FtpLogin login,
                                                           FtpClientOptions options,
                                                           asio::any_io_executor loop,
                                                           std::unique_ptr<FtpEngine> engine,
                                                           Owner& owner) {
  return std::shared_ptr<FtpClientRequest>(new FtpClientRequest(
      std::move(request), std::move(login), options, std::move(loop), std::move(engine), owner));
}

FtpClientRequest::FtpClientRequest(FtpQueuedRequest request, FtpLogin login,
                                   FtpClientOptions options, asio::any_io_executor loop,
                                   std::unique_ptr<FtpEngine> engine, Owner& owner)
    : request_(std::move(request)),
      login_(std::move(login)),
      options_(options),
      loop_(std::move(loop)),
      owner_(owner),
      engine_(std::move(engine)),
      openTimer_(loop_),
      confirmTimer_(loop_),
      settleTimer_(loop_) {}

// The engine goes with the transfer it still runs: its thread ends by itself
// once curl lets go, and nothing it reports finds the request.
FtpClientRequest::~FtpClientRequest() {
  if (transfer_) transfer_->abandon();
}

std::unique_ptr<FtpEngine> FtpClientRequest::releaseEngine() {
  if (transfer_) return nullptr;
  // The request ended after a transfer that kept its connection for the next.
  if (engine_ && stage_ == Stage::ParentListing) engine_->endConnection();
  return std::move(engine_);
}

// Runs `step` on the request, and nothing if it is gone.
template <typename Step>
auto FtpClientRequest::whileAlive(Step step) {
  return [weak = weak_from_this(), step = std::move(step)](auto... args) {
    if (const auto self = weak.lock()) step(*self, args...);
  };
}

template <typename Step>
auto FtpClientRequest::fromEngine(Step step) {
  return onLoop(loop_, whileAlive(std::move(step)));
}

void FtpClientRequest::schedule() {
  asio::post(
      loop_, whileAlive([](FtpClientRequest& self) {
        const auto id = self.request_.id;
        if (self.owner_.report(self, [id](auto& r, auto& c) { r.ftpRequestScheduled(c, id); })) {
          self.begin();
        }
      }));
}

void FtpClientRequest::begin() {
  if (auto refusal = ftpRefusalBefore(login_, request_.remotePath)) {
    return fail(refusal->failureCode, {}, std::move(refusal->cause));
  }
  const auto& path = request_.remotePath;
  switch (request_.kind) {
    case FtpRequestKind::Listing:
      return run(Stage::Listing, FtpTransfer::listing(login_, options_, FtpConnection::Opens, path,
                                                      listingEvents()));
    case FtpRequestKind::Upload:
      if (!openLocalFile()) return fail(kFtpCannotOpenStream);
      [[fallthrough]];
    case FtpRequestKind::DirectoryCreation:
      return run(Stage::ParentListing, FtpTransfer::listing(login_, options_, FtpConnection::Opens,
                                                            parentPath(path), {}));
    case FtpRequestKind::Deletion: {
      const auto deletion = ftpDeletionOf(path);
      return run(Stage::Command, FtpTransfer::command(login_, options_, FtpConnection::Opens, "",
                                                      deletion.command(deletion.path)));
    }
  }
}

bool FtpClientRequest::openLocalFile() {
  auto local = FtpTransfer::openLocalFile(request_.localPath);
  if (!local) return false;
  file_ = std::move(local->file);
  fileSize_ = local->size;
  return true;
}

// The request's last transfer ends its control connection; the preliminary
// listing hands it on to the transfer after it.
void FtpClientRequest::run(Stage stage, std::shared_ptr<FtpTransfer> transfer) {
  stage_ = stage;
  transfer_ = std::move(transfer);
  if (!engine_) engine_ = std::make_unique<FtpEngine>(options_.idleThreadLimit);
  engine_->run(
      transfer_, stage != Stage::ParentListing,
      fromEngine([](FtpClientRequest& self, CURLcode result) { self.transferFinished(result); }));
  if (transfer_->opensConnection() && request_.kind != FtpRequestKind::Deletion) armOpenLimit();
}

void FtpClientRequest::armOpenLimit() {
  openTimer_.expires_after(options_.openLimit);
  openTimer_.async_wait(whileAlive([](FtpClientRequest& self, std::error_code error) {
    if (!error && self.transfer_ && !self.transfer_->loggedIn()) self.fail(kFtpOpenTimedOut);
  }));
}

// The server has the whole file soon after this; it may take a while to say so,
// but not forever. curl waits for that reply blocking, so the limit is kept here.
void FtpClientRequest::armConfirmLimit() {
  confirmTimer_.expires_after(options_.uploadConfirmLimit);
  confirmTimer_.async_wait(whileAlive([](FtpClientRequest& self, std::error_code error) {
    if (!error && self.transfer_) self.fail(kFtpTransferAborted);
  }));
}

void FtpClientRequest::transferFinished(CURLcode result) {
  openTimer_.cancel();
  confirmTimer_.cancel();
  const auto transfer = std::exchange(transfer_, {});
  if (result != CURLE_OK) {
    return fail(failureCode(*transfer, result), transfer->lastFailureReplyText(),
                transfer->failureCause(result, login_));
  }
  // curl takes some refusals for success, such as 450 to a listing (as "no files").
  if (transfer->lastFailureReply() != 0) {
    return fail(
        request_.kind == FtpRequestKind::Deletion ? kFtpCannotDelete : transfer->lastFailureReply(),
        transfer->lastFailureReplyText());
  }
  const auto id = request_.id;
  switch (stage_) {
    case Stage::Listing: {
      auto entries = transfer->takeDeliveredEntries();
      return finish([id, entries](auto& r, auto& c) { r.ftpListingCompleted(c, id, entries); });
    }
    case Stage::ParentListing:
      return continueAfterParentListing(*transfer);
    case Stage::Upload:
      if (!reportUploadProgress(transfer->handedOver())) return;
      return settleUpload(transfer->lastBlockHandedOver());
    case Stage::Command:
      if (request_.kind == FtpRequestKind::Deletion) {
        return finish([id](auto& r, auto& c) { r.ftpFileDeleted(c, id); });
      }
      return finish([id](auto& r, auto& c) { r.ftpDirectoryCreated(c, id); });
  }
}

void FtpClientRequest::continueAfterParentListing(FtpTransfer& listing) {
  const auto& path = request_.remotePath;
  if (request_.kind == FtpRequestKind::Upload) {
    return run(Stage::Upload, FtpTransfer::upload(login_, options_, FtpConnection::Continues, path,
                                                  std::move(file_), fileSize_, uploadEvents()));
  }
  // Compared as the server's bytes, which is the same as comparing the names
  // as delivered, since every byte has one character there.
  const auto entries = listing.takeEntries();
  const auto wanted = lastPathComponent(path);
  if (std::any_of(entries.begin(), entries.end(),
                  [&](const FtpListingEntry& entry) { return entry.name == wanted; })) {
    return fail(kFtpDirectoryExists);
  }
  run(Stage::Command, FtpTransfer::command(login_, options_, FtpConnection::Continues,
                                           parentPath(path), "MKD " + wanted));
}

// The wait starts when the last block went to curl, not when the server confirmed it.
void FtpClientRequest::settleUpload(std::optional<FtpTransfer::Clock::time_point> lastBlock) {
  settleTimer_.expires_at(lastBlock.value_or(FtpTransfer::Clock::now()) + kUploadSettleTime);
  settleTimer_.async_wait(whileAlive([](FtpClientRequest& self, std::error_code error) {
    if (error) return;
    const auto id = self.request_.id;
    self.finish([id](auto& r, auto& c) { r.ftpUploadCompleted(c, id); });
  }));
}

FtpTransferEvents FtpClientRequest::listingEvents() {
  FtpTransferEvents events;
  events.listingReceived = fromEngine([](FtpClientRequest& self, std::uint64_t received) {
    const auto id = self.request_.id;
    const auto progress = static_cast<float>(static_cast<double>(received) / kListingProgressTotal);
    self.owner_.report(self, [id, progress](auto& r, auto& c) { r.ftpProgress(c, id, progress); });
  });
  return events;
}

FtpTransferEvents FtpClientRequest::uploadEvents() {
  FtpTransferEvents events;
  events.uploadAccepted = fromEngine(
      [](FtpClientRequest& self, std::uint64_t accepted) { self.reportUploadProgress(accepted); });
  events.uploadHandedOver = fromEngine([](FtpClientRequest& self) { self.armConfirmLimit(); });
  return events;
}

// One report for each whole block the connection took, and one for the end.
// Returns false when the client no longer runs the request after a report.
bool FtpClientRequest::reportUploadProgress(std::uint64_t accepted) {
  const auto id = request_.id;
  while (progressReported_ < accepted) {
    auto next = (progressReported_ / kProgressBlock + 1) * kProgressBlock;
    if (next > accepted) {
      if (accepted != fileSize_) break;
      next = accepted;
    }
    progressReported_ = next;
    const auto progress =
        static_cast<float>(static_cast<double>(next) / static_cast<double>(fileSize_));
    if (!owner_.report(*this,
                       [id, progress](auto& r, auto& c) { r.ftpProgress(c, id, progress); })) {
      return false;
    }
  }
  return true;
}

int FtpClientRequest::failureCode(const FtpTransfer& transfer, CURLcode result) const {
  if (request_.kind == FtpRequestKind::Deletion) return kFtpCannotDelete;
  if (const auto code = transfer.failureCode(result)) return *code;
  if (stage_ == Stage::Listing && transfer.loggedIn() &&
      (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_RECV_ERROR ||
       result == CURLE_PARTIAL_FILE)) {
    return kFtpCannotReadStream;
  }
  return kFtpNoReplyCode;
}

void FtpClientRequest::fail(int failureCode, std::string serverReply, std::string cause) {
  const auto id = request_.id;
  finish([id, report = makeFtpFailureReport(failureCode, std::move(serverReply), std::move(cause))](
             auto& r, auto& c) { r.ftpRequestFailed(c, id, report); });
}

void FtpClientRequest::finish(const Report& lastReport) { owner_.finish(*this, lastReport); }

}  // namespace tvq::platform
