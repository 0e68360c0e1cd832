#include "TVQSocketCommand/socket_command_impl.h"

#include <asio/post.hpp>

#include "TVQSocketCommand/request_frame.h"
#include "TVQSocketCommand/request_types.h"
#include "platform/callback_boundary.h"
#include "platform/event_loop/main_loop.h"
#include "platform/log/log.h"
#include "tvq/TVQDeviceSettings.h"

namespace tvq {

TVQSocketCommand::Impl::Impl() = default;

TVQSocketCommand::Impl::~Impl() {
  if (cmdSocket_) cmdSocket_->disconnect();
}

std::shared_ptr<TVQCommandDelegate> TVQSocketCommand::Impl::delegate() const {
  return delegate_.load();
}

void TVQSocketCommand::Impl::setDelegate(std::shared_ptr<TVQCommandDelegate> delegate) {
  delegate_.store(std::move(delegate));
}

platform::TcpSocket& TVQSocketCommand::Impl::cmdSocket() {
  if (!cmdSocket_) {
    const DeviceSettings settings = deviceSettings();
    host_ = settings.deviceHost;
    port_ = settings.commandPort;
    asio::io_context& context = platform::mainContext();
    if (!graceTimer_) graceTimer_ = std::make_unique<asio::steady_timer>(context);
    cmdSocket_ = platform::TcpSocket::create(context, *this, kMaxBodyLength);
  }
  return *cmdSocket_;
}

void TVQSocketCommand::Impl::connectIfNeeded() {
  platform::TcpSocket& socket = cmdSocket();
  if (!socket.isConnected()) socket.connect(host_, port_, kConnectTimeout);
}

void TVQSocketCommand::Impl::initWithSocket() { connectIfNeeded(); }

void TVQSocketCommand::Impl::deinit() {
  if (cmdSocket_) cmdSocket_->disconnect();
  cmdSocket_.reset();
  forgetExchange();
}

void TVQSocketCommand::Impl::sendCommandType(std::uint32_t type,
                                             const std::optional<std::string>& datdStr) {
  auto frame = command::buildRequestFrame(type, datdStr);
  if (!frame) {
    // Only the size: payloads may hold passwords.
    platform::logLine("request " + std::to_string(type & 0xFF) + " not sent: payload over " +
                      std::to_string(command::kMaxPayloadSize) + " bytes");
    return;
  }
  connectIfNeeded();
  // The device answers one request at a time and nothing in a response names
  // its request; later requests wait here.
  if (pendingReads_.empty()) {
    writeRequest(std::move(*frame));
  } else {
    heldRequests_.push_back(std::move(*frame));
    startGraceIfOnlyTrailingReadLeft();
  }
}

void TVQSocketCommand::Impl::setUpLocalPath(const std::string& path) { upLocalPath_ = path; }

void TVQSocketCommand::Impl::writeRequest(std::vector<std::uint8_t> frame) {
  cmdSocket_->write(std::move(frame), platform::TcpSocket::kNoTimeout, 0);
  cmdSocket_->readExactly(command::kHeaderSize, platform::TcpSocket::kNoTimeout, 0);
  pendingReads_.push_back(PendingRead::header);
}

void TVQSocketCommand::Impl::writeNextHeldRequest() {
  if (heldRequests_.empty() || !cmdSocket_) return;
  auto frame = std::move(heldRequests_.front());
  heldRequests_.pop_front();
  writeRequest(std::move(frame));
}

// A device that sends nothing after a response would keep the trailing read,
// and every request behind it, waiting forever. Once a request is waiting, the
// trailing read gets a short grace and is then given up; it has taken nothing,
// so the stream stays in step.
//
// The check waits for the loop: the end of the response usually sits in the
// socket's inbox already and is taken first, so no timer is armed and cancelled
// for every request.
void TVQSocketCommand::Impl::startGraceIfOnlyTrailingReadLeft() {
  if (graceCheckPosted_ || !onlyTrailingReadLeftWithRequestsHeld()) return;
  graceCheckPosted_ = true;
  asio::post(platform::mainContext(), [weak = std::weak_ptr<Impl*>(lifetime_)] {
    const auto alive = weak.lock();
    if (!alive) return;
    (**alive).graceCheckPosted_ = false;
    (**alive).armGraceIfOnlyTrailingReadLeft();
  });
}

bool TVQSocketCommand::Impl::onlyTrailingReadLeftWithRequestsHeld() const {
  return !graceRunning_ && !heldRequests_.empty() && pendingReads_.size() == 1 &&
         pendingReads_.front() == PendingRead::trailing && graceTimer_;
}

void TVQSocketCommand::Impl::armGraceIfOnlyTrailingReadLeft() {
  if (!onlyTrailingReadLeftWithRequestsHeld()) return;
  graceRunning_ = true;
  const std::uint64_t id = ++graceId_;
  graceTimer_->expires_after(kTrailingGrace);
  graceTimer_->async_wait([weak = std::weak_ptr<Impl*>(lifetime_), id](std::error_code error) {
    const auto alive = weak.lock();
    if (error || !alive) return;
    Impl& self = **alive;
    if (self.graceId_ != id || !self.graceRunning_) return;
    self.graceRunning_ = false;
    if (self.cmdSocket_ && self.pendingReads_.size() == 1 &&
        self.pendingReads_.front() == PendingRead::trailing) {
      self.cmdSocket_->finishWaitingReadAvailable();
    }
  });
}

void TVQSocketCommand::Impl::forgetExchange() {
  pendingReads_.clear();
  heldRequests_.clear();
  ++exchangeEpoch_;
  graceRunning_ = false;
  if (graceTimer_) graceTimer_->cancel();
}

void TVQSocketCommand::Impl::socketDidReadData(platform::TcpSocket& socket,
                                               std::vector<std::uint8_t> data, long tag) {
  if (&socket != cmdSocket_.get()) return;
  eventEpoch_ = exchangeEpoch_;
  reader_.handleRead(data, tag);
  // A callback may have dropped the connection or the socket meanwhile.
  if (eventEpoch_ != exchangeEpoch_ || pendingReads_.empty()) return;
  pendingReads_.pop_front();
  if (pendingReads_.empty()) {
    graceRunning_ = false;
    if (graceTimer_) graceTimer_->cancel();
    writeNextHeldRequest();
  } else {
    startGraceIfOnlyTrailingReadLeft();
  }
}

void TVQSocketCommand::Impl::socketDidCloseReadStream(platform::TcpSocket&) {
  platform::logLine("socketDidCloseReadStream");
}

void TVQSocketCommand::Impl::socketDidDisconnect(platform::TcpSocket& socket,
                                                 std::error_code error) {
  if (&socket != cmdSocket_.get()) return;
  forgetExchange();
  platform::logLine("socketDidDisconnect, error:" + (error ? error.message() : "none"));
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didDisconnected", delegate->didDisconnected);
  }
}

void TVQSocketCommand::Impl::queueBodyRead(std::int32_t length, std::uint8_t type) {
  if (eventEpoch_ != exchangeEpoch_ || !cmdSocket_) return;
  cmdSocket_->readExactly(length, kBodyTimeout, type);
  pendingReads_.push_back(PendingRead::body);
}

void TVQSocketCommand::Impl::queueTrailingRead() {
  if (eventEpoch_ != exchangeEpoch_ || !cmdSocket_) return;
  cmdSocket_->readAvailable(platform::TcpSocket::kNoTimeout, 0);
  pendingReads_.push_back(PendingRead::trailing);
}

// The device's code is not examined: whatever it answered, it gets the file.
void TVQSocketCommand::Impl::didSendMCUFileResult(std::int32_t) {
  if (upLocalPath_) updateUpload_.send(*upLocalPath_);
}

void TVQSocketCommand::Impl::didUpdataResult(std::int32_t code) {
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didUploadToDeviceResult", delegate->didUploadToDeviceResult, code);
  }
}

void TVQSocketCommand::Impl::updateFileUploaded() {
  sendCommandType(command::kUpdateFileSentRequest, std::nullopt);
}

}  // namespace tvq
