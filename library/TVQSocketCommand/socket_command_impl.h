#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "TVQSocketCommand/answer_dispatcher.h"
#include "TVQSocketCommand/channel_seams.h"
#include "TVQSocketCommand/frame_reader.h"
#include "TVQSocketCommand/request_queue.h"
#include "TVQSocketCommand/update_sequence.h"
#include "completion/request_completion.h"
#include "platform/atomic_delegate.h"
#include "platform/deferred_deletion.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq {

// The command channel: the connection, the requests (written, waiting, or given
// up with their answer owed), the bytes not yet taken by the connection, and
// the frames read from the stream.
class TVQSocketCommand::Impl final : private command::TransportEvents {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kConnectTimeout{2};
  // A frame that has begun must be complete within this time.
  static constexpr std::chrono::seconds kBodyTimeout{2};

  // Without settings of its own it reads the process's when it first connects.
  Impl(std::optional<DeviceSettings> settings, EventLoop loop, command::ChannelSeams seams);
  ~Impl() override;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // A public object over this channel.
  static std::unique_ptr<TVQSocketCommand> makeCommand(std::unique_ptr<Impl> impl) {
    return std::unique_ptr<TVQSocketCommand>(new TVQSocketCommand(std::move(impl)));
  }

  // Ends the channel for its owner: every request still held ends with
  // TVQErrc::cancelled, later, and nothing is reported any more. The channel
  // goes now, or, inside one of its own events, once that event is over.
  static void release(std::unique_ptr<Impl> impl);

  std::shared_ptr<TVQCommandDelegate> delegate() const;
  // Where the channel waits and its handlers run.
  const asio::any_io_executor& loop() const { return loop_; }
  void setDelegate(std::shared_ptr<TVQCommandDelegate> delegate);
  void initWithSocket();
  bool isConnected() const { return transport_ && connected_; }
  void deinit();
  void sendCommandType(std::uint32_t type, const std::optional<std::string>& datdStr,
                       completion::RequestCompletion completion);
  command::UpdateSequence& update() { return update_; }

 private:
  // Seams that name both the transport and the clock, the production ones
  // where none was given.
  struct CompletedSeams {
    command::ChannelSeams seams;
  };
  Impl(std::optional<DeviceSettings> settings, EventLoop loop, CompletedSeams seams);

  void shutdown();
  void takeSettings();
  void connectIfNeeded();
  void closeTransport();

  void writeWhatMayGoOut();
  // `now` is the moment a write that takes nothing counts from.
  void flushOutgoing(Clock::time_point now);
  void takeBytes(std::span<const std::uint8_t> data);
  void logSkippedBytes();
  void answerArrived(const command::Frame& frame);
  void settleDue();
  void giveUp(std::vector<command::Request> requests);
  void endRequest(command::Request& request, command::RequestEnd end,
                  const command::Answer& answer = {}, std::error_code why = {});
  void forgetStream();
  // The app ended the exchange: every request still held ends with TVQErrc::cancelled, later.
  void cancelAll();
  void endConnection(std::error_code error);

  // When the connection is taken as stalled: it has taken nothing, while
  // frames waited for it, for as long as an answer may take.
  std::optional<Clock::time_point> stallDue() const;
  // Whether a request past its deadline went out and was never acknowledged
  // by the device's TCP: the device never read it, so no answer is on its
  // way, and its TCP answers nothing: it is gone.
  bool dueRequestNeverRead(Clock::time_point now) const;
  std::chrono::milliseconds stallLimit() const { return requests_.responseDeadline(); }
  void armDueTimer();
  void watchFrameInProgress();
  void onBodyTimer();

  void transportConnected() override;
  void transportReceived(std::span<const std::uint8_t> bytes) override;
  void transportWritable() override;
  void transportClosed(std::error_code why) override;

  std::error_code endOfConnection(std::error_code socketError) const;

  // First, so that everything that waits on the loop goes before it.
  const EventLoop eventLoop_;
  platform::DeferredDeletion deletion_{[this] { delete this; }};
  const asio::any_io_executor loop_;
  const command::TransportFactory makeTransport_;
  const std::shared_ptr<command::ChannelClock> clock_;
  const command::UpdateUploadFactory makeUpload_;
  platform::AtomicDelegate<TVQCommandDelegate> delegate_;
  const std::optional<DeviceSettings> ownSettings_;
  command::AnswerDispatcher dispatcher_{delegate_};
  command::FrameReader frames_;
  command::RequestQueue requests_;
  // Bytes the connection took, from its start.
  std::uint64_t bytesTaken_ = 0;
  // Since when frames wait and the connection has taken none of their bytes.
  std::optional<Clock::time_point> outgoingStuckSince_;

  // Whether the current connection was established: a connection that never
  // came up ends the requests waiting for it too.
  bool connected_ = false;
  // A deadline passed while a frame was half in; that frame decides first.
  bool giveUpPending_ = false;

  // The timers are lazy: each is armed for the earliest moment that may matter
  // and, when it fires, checks what is due, so no system call is spent per request.
  bool dueTimerArmed_ = false;
  Clock::time_point dueTimerAt_;
  bool bodyTimerArmed_ = false;
  std::optional<Clock::time_point> frameBegunAt_;

  // Read from the settings once, until deinit().
  std::optional<std::string> host_;
  std::uint16_t port_ = 0;
  std::unique_ptr<command::ChannelTimer> dueTimer_;
  std::unique_ptr<command::ChannelTimer> bodyTimer_;
  // One per connection. Near the end, so that it is closed before the state
  // its events would touch goes away.
  std::unique_ptr<command::Transport> transport_;
  // Last, so that its FTP client goes, silently, before the channel a completed upload writes to.
  command::UpdateSequence update_{
      [this](std::uint32_t type, completion::RequestCompletion completion) {
        sendCommandType(type, std::nullopt, std::move(completion));
      },
      delegate_,
      ownSettings_,
      loop_,
      deletion_,
      makeUpload_};
};

}  // namespace tvq
