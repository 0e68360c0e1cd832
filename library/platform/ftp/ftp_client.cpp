#include "platform/ftp/ftp_client.h"

#include <deque>

#include "platform/callback_boundary.h"
#include "platform/ftp/ftp_client_request.h"
#include "platform/ftp/ftp_engine.h"

namespace tvq::platform {

// The queue and the receiver. What a request runs belongs to the request
// (FtpClientRequest); the client holds the one that runs and, between requests,
// the engine, so that the thread of one request serves the next.
class FtpClient::Impl : public std::enable_shared_from_this<Impl>, private FtpClientRequest::Owner {
 public:
  Impl(FtpClient& owner, const asio::any_io_executor& loop, FtpLogin login,
       FtpClientOptions options)
      : owner_(owner),
        loop_(loop),
        login_(std::move(login)),
        options_(options),
        engine_(std::make_unique<FtpEngine>(options.idleThreadLimit)) {}

  ~Impl() { stopAndCancelAll(); }

  void setReceiver(FtpClientReceiver* receiver) { receiver_ = receiver; }

  FtpRequestId queue(FtpRequestKind kind, std::string remotePath, std::string localPath = {}) {
    const auto id = nextId_++;
    queue_.push_back({id, kind, std::move(remotePath), std::move(localPath)});
    return id;
  }

  void start() {
    if (running_ || queue_.empty()) return;
    running_ = true;
    takeNext();
  }

  bool isRunning() const { return running_; }

  void stopAndCancelAll() {
    queue_.clear();
    dropCurrent();
    running_ = false;
  }

  void shutdown() {
    stopAndCancelAll();
    receiver_ = nullptr;
  }

 private:
  using Report = FtpClientRequest::Report;

  void takeNext() {
    if (queue_.empty()) {
      running_ = false;
      return;
    }
    current_ = FtpClientRequest::create(std::move(queue_.front()), login_, options_, loop_,
                                        std::move(engine_), *this);
    queue_.pop_front();
    current_->schedule();
  }

  // Destroying the request cancels whatever it still runs.
  void dropCurrent() {
    if (!current_) return;
    if (auto engine = current_->releaseEngine()) engine_ = std::move(engine);
    current_.reset();
  }

  void deliver(const Report& report) {
    if (receiver_ != nullptr) invokeCallback("FTP client receiver", report, *receiver_, owner_);
  }

  bool report(const FtpClientRequest& request, const Report& report) override {
    // The receiver may destroy the client from inside the report.
    const auto self = shared_from_this();
    deliver(report);
    return current_.get() == &request;
  }

  void finish(FtpClientRequest&, const Report& lastReport) override {
    const auto self = shared_from_this();
    dropCurrent();
    deliver(lastReport);
    // The receiver may have stopped the client, or stopped and started it again.
    if (!running_ || current_) return;
    if (!queue_.empty()) return takeNext();
    running_ = false;
    deliver([](auto& r, auto& c) { r.ftpQueueEmpty(c); });
  }

  FtpClient& owner_;
  const asio::any_io_executor loop_;
  const FtpLogin login_;
  const FtpClientOptions options_;
  FtpClientReceiver* receiver_ = nullptr;

  std::deque<FtpQueuedRequest> queue_;
  FtpRequestId nextId_ = 1;
  bool running_ = false;
  // The engine while no request holds it; the thread it may have stays for a while.
  std::unique_ptr<FtpEngine> engine_;
  std::shared_ptr<FtpClientRequest> current_;
};

FtpClient::FtpClient(const asio::any_io_executor& loop, FtpLogin login, FtpClientOptions options)
    : impl_(std::make_shared<Impl>(*this, loop, std::move(login), options)) {}

FtpClient::~FtpClient() { impl_->shutdown(); }

void FtpClient::setReceiver(FtpClientReceiver* receiver) { impl_->setReceiver(receiver); }

FtpRequestId FtpClient::queueListing(std::string remoteDirectory) {
  return impl_->queue(FtpRequestKind::Listing, std::move(remoteDirectory));
}

FtpRequestId FtpClient::queueDirectoryCreation(std::string remotePath) {
  return impl_->queue(FtpRequestKind::DirectoryCreation, std::move(remotePath));
}

FtpRequestId FtpClient::queueUpload(std::string localPath, std::string remotePath) {
  return impl_->queue(FtpRequestKind::Upload, std::move(remotePath), std::move(localPath));
}

FtpRequestId FtpClient::queueDeletion(std::string remotePath) {
  return impl_->queue(FtpRequestKind::Deletion, std::move(remotePath));
}

void FtpClient::start() { impl_->start(); }

void FtpClient::stopAndCancelAll() { impl_->stopAndCancelAll(); }

bool FtpClient::isRunning() const { return impl_->isRunning(); }

}  // namespace tvq::platform
