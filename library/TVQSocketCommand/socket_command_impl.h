#pragma once

#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "TVQSocketCommand/answer_dispatcher.h"
#include "TVQSocketCommand/frame_reader.h"
#include "TVQSocketCommand/request_queue.h"
#include "TVQSocketCommand/update_sequence.h"
#include "completion/request_completion.h"
#include "platform/atomic_delegate.h"
#include "platform/tcp/tcp_socket.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq {

// The command channel: the socket, the requests (written, waiting, or given up
// with their answer owed), the frames read from the stream and the socket's events.
class TVQSocketCommand::Impl final : private platform::TcpSocketDelegate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kConnectTimeout{2};
  // A frame that has begun must be complete within this time.
  static constexpr std::chrono::seconds kBodyTimeout{2};

  // Without settings of its own it reads the process's when it creates its socket.
  Impl(std::optional<DeviceSettings> settings, EventLoop loop);
  ~Impl() override;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::shared_ptr<TVQCommandDelegate> delegate() const;
  // Where the channel waits and its handlers run.
  const asio::any_io_executor& loop() const { return loop_; }
  void setDelegate(std::shared_ptr<TVQCommandDelegate> delegate);
  void initWithSocket();
  bool isConnected() const { return cmdSocket_ && connected_; }
  void deinit();
  void sendCommandType(std::uint32_t type, const std::optional<std::string>& datdStr,
                       completion::RequestCompletion completion);
  command::UpdateSequence& update() { return update_; }

 private:
  platform::TcpSocket& cmdSocket();
  void connectIfNeeded();

  void writeWhatMayGoOut();
  bool takeBytes(std::span<const std::uint8_t> data);
  void handleFrame(const command::Frame& frame);
  void handleBrokenHeaders();
  void settleDue();
  void requestEnded(command::Request& request, command::RequestEnd end,
                    const command::Answer& answer = {}, std::error_code why = {});
  // `why` is what every request still held ends with.
  void forgetExchange(command::RequestEnd endOfRequests, std::error_code why);
  void endConnection(std::error_code error);

  void armDueTimer();
  void watchFrameInProgress();
  void onBodyTimer();

  void socketDidConnect(platform::TcpSocket& socket) override;
  void socketDidReadData(platform::TcpSocket& socket, std::vector<std::uint8_t> data) override;
  void socketDidCloseReadStream(platform::TcpSocket& socket) override;
  void socketDidDisconnect(platform::TcpSocket& socket, std::error_code error) override;

  DeviceSettings currentSettings() const;
  std::error_code endOfConnection(std::error_code socketError) const;
  std::optional<std::uint8_t> answerTypeCutOff() const;

  // First, so that everything that waits on the loop goes before it.
  const EventLoop eventLoop_;
  const asio::any_io_executor loop_;
  platform::AtomicDelegate<TVQCommandDelegate> delegate_;
  const std::optional<DeviceSettings> ownSettings_;
  command::AnswerDispatcher dispatcher_{delegate_, [this] { update_.deviceAskedForFile(); }};
  command::FrameReader frames_;
  command::RequestQueue requests_;
  // Changes whenever the exchange with the device is forgotten; work begun
  // before (a callback's caller, a timer) must stop.
  std::uint64_t exchangeEpoch_ = 0;

  // Whether the socket's current connection was established: a connection that
  // never came up ends the requests waiting for it too.
  bool connected_ = false;
  // A deadline passed while a frame was half in; that frame decides first.
  bool giveUpPending_ = false;

  // The timers are lazy: each is armed for the earliest moment that may matter
  // and, when it fires, checks what is due, so no system call is spent per request.
  bool dueTimerArmed_ = false;
  bool bodyTimerArmed_ = false;
  std::optional<Clock::time_point> frameBegunAt_;

  std::string host_;
  std::uint16_t port_ = 0;
  // Timer handlers hold this weakly, to know whether the object still exists.
  std::shared_ptr<Impl*> lifetime_ = std::make_shared<Impl*>(this);
  std::unique_ptr<asio::steady_timer> dueTimer_;
  std::unique_ptr<asio::steady_timer> bodyTimer_;
  // Near the end, so that it is closed before the state its events would touch goes away.
  std::shared_ptr<platform::TcpSocket> cmdSocket_;
  // Last, so that its FTP client goes, silently, before the channel a completed upload writes to.
  command::UpdateSequence update_{
      [this](std::uint32_t type, completion::RequestCompletion completion) {
        sendCommandType(type, std::nullopt, std::move(completion));
      },
      delegate_, ownSettings_, loop_};
};

}  // namespace tvq
