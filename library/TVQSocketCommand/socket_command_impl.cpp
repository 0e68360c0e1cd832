#include "TVQSocketCommand/socket_command_impl.h"

#include <asio/error.hpp>

#include "TVQSocketCommand/request_frame.h"
#include "TVQSocketCommand/request_types.h"
#include "platform/callback_boundary.h"
#include "platform/event_loop/event_loop_access.h"
#include "platform/log/log.h"
#include "platform/tcp/tcp_socket_error.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQError.h"

namespace tvq {

using command::RequestEnd;

TVQSocketCommand::Impl::Impl(std::optional<DeviceSettings> settings, EventLoop loop)
    : eventLoop_(std::move(loop)),
      loop_(platform::EventLoopAccess::executor(eventLoop_)),
      ownSettings_(std::move(settings)) {}

TVQSocketCommand::Impl::~Impl() {
  if (cmdSocket_) cmdSocket_->disconnect();
  forgetExchange(RequestEnd::dropped, TVQErrc::cancelled);
}

std::shared_ptr<TVQCommandDelegate> TVQSocketCommand::Impl::delegate() const {
  return delegate_.load();
}

void TVQSocketCommand::Impl::setDelegate(std::shared_ptr<TVQCommandDelegate> delegate) {
  delegate_.store(std::move(delegate));
}

platform::TcpSocket& TVQSocketCommand::Impl::cmdSocket() {
  if (!cmdSocket_) {
    const DeviceSettings settings = currentSettings();
    host_ = settings.deviceHost;
    port_ = settings.commandPort;
    requests_.setResponseDeadline(settings.responseDeadline);
    if (!dueTimer_) dueTimer_ = std::make_unique<asio::steady_timer>(loop_);
    if (!bodyTimer_) bodyTimer_ = std::make_unique<asio::steady_timer>(loop_);
    // It reads the stream all the time, so that frames the device sends on its
    // own are taken as frames and never as the start of an answer.
    cmdSocket_ = platform::TcpSocket::create(loop_, *this);
  }
  return *cmdSocket_;
}

DeviceSettings TVQSocketCommand::Impl::currentSettings() const {
  return ownSettings_ ? *ownSettings_ : deviceSettings();
}

void TVQSocketCommand::Impl::connectIfNeeded() {
  platform::TcpSocket& socket = cmdSocket();
  if (socket.isConnected()) return;
  if (socket.connect(host_, port_, kConnectTimeout)) connected_ = false;
}

void TVQSocketCommand::Impl::initWithSocket() { connectIfNeeded(); }

void TVQSocketCommand::Impl::deinit() {
  if (cmdSocket_) cmdSocket_->disconnect();
  cmdSocket_.reset();
  connected_ = false;
  forgetExchange(RequestEnd::dropped, TVQErrc::cancelled);
}

void TVQSocketCommand::Impl::sendCommandType(std::uint32_t type,
                                             const std::optional<std::string>& datdStr,
                                             completion::RequestCompletion completion) {
  auto frame = command::buildRequestFrame(type, datdStr);
  if (!frame) {
    // Only the size: payloads may hold passwords.
    platform::logLine("request " + std::to_string(type & 0xFF) + " not sent: payload over " +
                      std::to_string(command::kMaxPayloadSize) + " bytes");
    completion.failLater(loop_, TVQErrc::payloadTooLong);
    return;
  }
  command::Request request;
  request.type = static_cast<std::uint8_t>(type & 0xFF);
  request.frame = std::move(*frame);
  request.completion = std::move(completion);
  if (!requests_.admits(request.answerType())) {
    requestEnded(request, RequestEnd::refused);
    return;
  }
  connectIfNeeded();
  requests_.add(std::move(request));
  writeWhatMayGoOut();
}

// Each request goes out as soon as no other of its answer type is written or
// owes its answer; its deadline runs from here.
void TVQSocketCommand::Impl::writeWhatMayGoOut() {
  if (cmdSocket_ && connected_ && requests_.hasWaiting()) {
    const auto now = Clock::now();
    while (command::Request* request = requests_.writeNext(now, frames_.streamEnd())) {
      cmdSocket_->write(std::move(request->frame), platform::TcpSocket::kNoTimeout);
    }
  }
  armDueTimer();
}

void TVQSocketCommand::Impl::socketDidConnect(platform::TcpSocket& socket) {
  if (&socket != cmdSocket_.get()) return;
  connected_ = true;
  writeWhatMayGoOut();
}

void TVQSocketCommand::Impl::socketDidReadData(platform::TcpSocket& socket,
                                               std::vector<std::uint8_t> data) {
  if (&socket != cmdSocket_.get()) return;
  takeBytes(data);
}

// Returns false when a callback dropped the connection or the socket meanwhile.
bool TVQSocketCommand::Impl::takeBytes(std::span<const std::uint8_t> data) {
  const std::uint64_t epoch = exchangeEpoch_;
  frames_.append(data);
  while (auto frame = frames_.next()) {
    if (frames_.takeSkipStarted()) platform::logLine("skipped bytes that start no frame");
    handleBrokenHeaders();
    if (epoch != exchangeEpoch_) return false;
    frameBegunAt_.reset();
    handleFrame(*frame);
    if (epoch != exchangeEpoch_) return false;
  }
  if (frames_.takeSkipStarted()) platform::logLine("skipped bytes that start no frame");
  handleBrokenHeaders();
  if (epoch != exchangeEpoch_) return false;
  if (giveUpPending_ && !frames_.frameInProgress()) {
    settleDue();
    if (epoch != exchangeEpoch_) return false;
  }
  watchFrameInProgress();
  return true;
}

// Every frame reaches its callback; a written request ends with the first frame
// of its answer type that began after it was written, and no other.
void TVQSocketCommand::Impl::handleFrame(const command::Frame& frame) {
  const bool late = requests_.takeLateAnswer(frame.type);
  auto answered = late ? std::nullopt : requests_.takeAnswered(frame.type, frame.start);
  const std::uint64_t epoch = exchangeEpoch_;
  // Decoded once, for the delegate first and then for the request it ends.
  const command::Answer answer = command::decodeAnswer(frame.type, frame.body);
  reader_.dispatch(answer);
  if (answered) requestEnded(*answered, RequestEnd::answered, answer);
  if ((late || answered) && epoch == exchangeEpoch_) writeWhatMayGoOut();
}

// A header of a written request's answer type with a length that no frame has
// is that request's answer, unreadable; the next of its type may go out.
void TVQSocketCommand::Impl::handleBrokenHeaders() {
  const std::uint64_t epoch = exchangeEpoch_;
  bool freed = false;
  for (const command::BrokenHeader& header : frames_.takeBrokenHeaders()) {
    freed = true;
    if (requests_.takeLateAnswer(header.type)) continue;
    if (auto request = requests_.takeAnswered(header.type, header.start)) {
      request->completion.fail(TVQErrc::malformedAnswer);
      if (epoch != exchangeEpoch_) return;
    }
  }
  if (freed) writeWhatMayGoOut();
}

// Gives up the requests past their deadline and frees the types whose late
// answer is no longer waited for. A frame half in when a deadline passed may
// be the answer: it is waited for, at most the body time-out, which ends the
// connection.
void TVQSocketCommand::Impl::settleDue() {
  auto now = Clock::now();
  // What arrived while the loop was busy elsewhere came before the deadline,
  // and before any request that a type set free now would write.
  if (cmdSocket_ && connected_ && !giveUpPending_ && requests_.hasWorkDue(now)) {
    const auto arrived = cmdSocket_->takeArrived();
    if (!arrived.empty() && !takeBytes(arrived)) return;
    now = Clock::now();
  }
  requests_.forgetOverdue(now);
  giveUpPending_ = false;
  if (frames_.frameInProgress()) {
    giveUpPending_ = requests_.hasDue(now);
  } else {
    const std::uint64_t epoch = exchangeEpoch_;
    // Taken out first: each ends exactly once, whatever the handlers do meanwhile.
    for (auto& request : requests_.giveUpDue(now)) requestEnded(request, RequestEnd::unanswered);
    if (epoch != exchangeEpoch_) return;
  }
  writeWhatMayGoOut();
}

// The one place where a request ends, whichever way, and its handler with it.
// `answer` is the decoded answer; `why` what a dropped request ends with.
void TVQSocketCommand::Impl::requestEnded(command::Request& request, RequestEnd end,
                                          const command::Answer& answer, std::error_code why) {
  switch (end) {
    case RequestEnd::unanswered:
      platform::logLine("no answer to request " + std::to_string(request.type) + " within " +
                        std::to_string(requests_.responseDeadline().count()) + " ms");
      request.completion.fail(TVQErrc::noAnswer);
      return;
    case RequestEnd::refused:
      platform::logLine("request " + std::to_string(request.type) +
                        " refused: " + std::to_string(command::RequestQueue::kMaxWaiting) +
                        " requests already waiting");
      request.completion.failLater(loop_, TVQErrc::tooManyRequests);  // inside the app's call
      return;
    case RequestEnd::answered:
      request.completion.complete({}, answer);
      return;
    case RequestEnd::dropped:
      // The app's own deinit() or destruction: never inside its call.
      if (why == TVQErrc::cancelled) {
        request.completion.failLater(loop_, why);
      } else {
        request.completion.fail(why);
      }
      return;
  }
}

void TVQSocketCommand::Impl::forgetExchange(RequestEnd endOfRequests, std::error_code why) {
  ++exchangeEpoch_;
  frames_.reset();
  frameBegunAt_.reset();
  giveUpPending_ = false;
  for (auto& request : requests_.takeAll()) requestEnded(request, endOfRequests, {}, why);
}

std::error_code TVQSocketCommand::Impl::endOfConnection(std::error_code socketError) const {
  // Asio's own system category: it compares with its own enumerators only.
  if (socketError == asio::error::connection_refused) return TVQErrc::connectionRefused;
  if (socketError == platform::TcpSocketError::connectTimedOut) return TVQErrc::noAnswer;
  if (socketError == platform::TcpSocketError::hostNotFound) return TVQErrc::hostNotFound;
  return TVQErrc::disconnected;
}

// The answer type of the frame that the connection's end cut in two, once its
// header was in; before, the bytes may as well have been stray ones.
std::optional<std::uint8_t> TVQSocketCommand::Impl::answerTypeCutOff() const {
  return frames_.typeInProgress();
}

void TVQSocketCommand::Impl::endConnection(std::error_code error) {
  const auto socket = cmdSocket_;
  if (!socket) return;
  socket->disconnect();
  socketDidDisconnect(*socket, error);
}

void TVQSocketCommand::Impl::armDueTimer() {
  if (dueTimerArmed_ || !dueTimer_ || giveUpPending_) return;
  const auto due = requests_.nextDue();
  if (!due) return;
  dueTimerArmed_ = true;
  dueTimer_->expires_at(*due);
  dueTimer_->async_wait([weak = std::weak_ptr<Impl*>(lifetime_)](std::error_code error) {
    const auto alive = error ? nullptr : weak.lock();
    if (!alive) return;
    (**alive).dueTimerArmed_ = false;
    // Armed for the earliest moment, it may find that request answered
    // meanwhile: then it is armed again for the next.
    (**alive).settleDue();
  });
}

void TVQSocketCommand::Impl::watchFrameInProgress() {
  if (!frames_.frameInProgress()) {
    frameBegunAt_.reset();
    return;
  }
  if (!frameBegunAt_) frameBegunAt_ = Clock::now();
  if (bodyTimerArmed_ || !bodyTimer_) return;
  bodyTimerArmed_ = true;
  bodyTimer_->expires_at(*frameBegunAt_ + kBodyTimeout);
  bodyTimer_->async_wait([weak = std::weak_ptr<Impl*>(lifetime_)](std::error_code error) {
    const auto alive = error ? nullptr : weak.lock();
    if (!alive) return;
    (**alive).bodyTimerArmed_ = false;
    (**alive).onBodyTimer();
  });
}

// The rest of a frame that stopped coming could arrive at any time and would
// then be read as frames of its own: the connection ends instead.
void TVQSocketCommand::Impl::onBodyTimer() {
  if (!frameBegunAt_) return;
  if (Clock::now() >= *frameBegunAt_ + kBodyTimeout) {
    endConnection(platform::TcpSocketError::readTimedOut);
    return;
  }
  watchFrameInProgress();
}

void TVQSocketCommand::Impl::socketDidCloseReadStream(platform::TcpSocket&) {
  platform::logLine("socketDidCloseReadStream");
}

// Only what was written is lost with the connection; the request whose answer
// was cut in two says so. Requests never written go out on a new connection,
// unless this one never came up: then nothing could be sent, and they end too.
void TVQSocketCommand::Impl::socketDidDisconnect(platform::TcpSocket& socket,
                                                 std::error_code error) {
  if (&socket != cmdSocket_.get()) return;
  const bool wasConnected = std::exchange(connected_, false);
  const auto cutType = answerTypeCutOff();
  auto ended = requests_.takeWritten();
  if (!wasConnected) {
    for (auto& request : requests_.takeAll()) ended.push_back(std::move(request));
  }
  ++exchangeEpoch_;
  frames_.reset();
  frameBegunAt_.reset();
  giveUpPending_ = false;
  const std::error_code why = endOfConnection(error);
  for (auto& request : ended) {
    const bool cut = cutType && request.answerType() == *cutType;
    requestEnded(request, RequestEnd::dropped, {}, cut ? TVQErrc::answerCutOff : why);
  }
  const std::uint64_t epoch = exchangeEpoch_;
  platform::logLine("socketDidDisconnect, error:" + (error ? error.message() : "none"));
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didDisconnected", delegate->didDisconnected);
  }
  if (epoch == exchangeEpoch_ && requests_.hasWaiting()) connectIfNeeded();
}

}  // namespace tvq
