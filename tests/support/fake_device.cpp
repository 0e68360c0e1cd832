/*
 * Implements the fake device's server. A loopback acceptor takes one connection at a time, and
 * each new session replaces the one before. Each session is read on readiness waits, and its bytes
 * are cut into frames of a 6-byte head, a body and one trailing byte. Each frame is answered from
 * the script queue, or else from the responder. Replies become a per-session queue of pieces that
 * sendNext writes one at a time: `sending` keeps writes from overlapping, a timer spaces cut or
 * delayed pieces, and drop markers close the connection. Every handler holds the shared State and
 * its session and checks `stopped` and `closed` first, so completions still pending after a close
 * return without acting.
 */
#include "support/fake_device.h"

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <deque>
#include <utility>

namespace tvq::test {

// One entry of a session's outgoing queue: bytes to write, or, with dropAfter set and null bytes,
// a marker that closes the connection when it is reached; delayBefore is the wait taken before it
// goes out.
struct Piece {
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
  bool dropAfter = false;
  // Only the pieces of a reply cut into pieces are spaced; whole replies follow at once.
  bool pauseAfter = false;
  std::chrono::milliseconds delayBefore{0};
};

// Per-connection state, shared by the handlers so that it outlives their pending operations:
// `incoming` holds received bytes that do not yet form a whole frame, `sending` stays true while a
// write or a pause is in flight, `closed` makes pending handlers return, and `reading` set to
// false stops rearming the read wait.
struct Session {
  explicit Session(const asio::any_io_executor& loop) : socket(loop), pause(loop) {}
  asio::ip::tcp::socket socket;
  asio::steady_timer pause;
  std::vector<std::uint8_t> incoming;
  std::array<std::uint8_t, 4096> chunk{};
  std::deque<Piece> outgoing;
  bool sending = false;
  bool closed = false;
  bool reading = true;
};

// Handlers capture shared_from_this(), so the state lives on until the last pending handler has
// run, even after the FakeDevice is gone.
struct FakeDevice::State : std::enable_shared_from_this<FakeDevice::State> {
  explicit State(const asio::any_io_executor& loop)
      : context(loop), acceptor(loop, {asio::ip::make_address("127.0.0.1"), 0}) {}

  const asio::any_io_executor context;
  asio::ip::tcp::acceptor acceptor;
  std::shared_ptr<Session> current;
  std::deque<Reply> script;
  std::function<Reply(const ReceivedFrame&)> responder;
  std::vector<ReceivedFrame> frames;
  std::vector<std::uint8_t> received;
  std::size_t accepted = 0;
  bool stopped = false;

  void accept() {
    auto next = std::make_shared<Session>(context);
    acceptor.async_accept(next->socket, [self = shared_from_this(), next](std::error_code error) {
      if (self->stopped || error) return;
      // The older session is closed before the new one takes its place, so only one connection is
      // ever answered.
      if (self->current) self->close(*self->current);
      // Pieces go out as they are written, not held back for the peer's acknowledgement.
      std::error_code ignored;
      next->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      self->current = next;
      ++self->accepted;
      self->receive(next);
      // Rearmed after each connection; an error or a stop ends the chain of accepts.
      self->accept();
    });
  }

  // Waits for bytes wherever the loop waits, and reads them when the loop runs
  // the handler: what the device takes is taken at the loop's pace, as on a
  // loop that reads its sockets itself.
  void receive(const std::shared_ptr<Session>& session) {
    session->socket.async_wait(
        asio::socket_base::wait_read, [self = shared_from_this(), session](std::error_code error) {
          if (self->stopped || session->closed) return;
          std::size_t count = 0;
          if (!error) {
            // The wait only reports readiness; a non-blocking read_some then takes up to 4096
            // bytes, and a readiness that yields would_block goes back to waiting, while end of
            // stream arrives as an error and closes the session.
            session->socket.non_blocking(true, error);
            if (!error) count = session->socket.read_some(asio::buffer(session->chunk), error);
          }
          if (error == asio::error::would_block) return self->receive(session);
          if (error) {
            self->close(*session);
            return;
          }
          // `received` keeps every byte over all connections for bytesReceived(); `incoming` keeps
          // only this session's unframed rest.
          self->received.insert(self->received.end(), session->chunk.begin(),
                                session->chunk.begin() + static_cast<std::ptrdiff_t>(count));
          session->incoming.insert(session->incoming.end(), session->chunk.begin(),
                                   session->chunk.begin() + static_cast<std::ptrdiff_t>(count));
          self->takeFrames(session);
          // With reading cleared, no wait is armed again, so the peer's further bytes stay in the
          // system's buffers.
          if (!session->closed && session->reading) self->receive(session);
        });
  }

  void takeFrames(const std::shared_ptr<Session>& session) {
    auto& in = session->incoming;
    // Byte 0 is not checked; bytes 1 to 4 give the body length little-endian, byte 5 the type,
    // then the body and one last byte. For example, a length of 3 makes a frame of 6 + 3 + 1 = 10
    // bytes. The loop takes every whole frame buffered and stops at a partial one to wait for
    // more.
    while (in.size() >= 6) {
      const std::uint32_t length = std::uint32_t{in[1]} | std::uint32_t{in[2]} << 8 |
                                   std::uint32_t{in[3]} << 16 | std::uint32_t{in[4]} << 24;
      if (length > 64 * 1024) {  // not a request of this protocol
        // After an impossible length no frame boundary can be found, so everything buffered is
        // discarded.
        in.clear();
        return;
      }
      const std::size_t frameSize = 6 + length + 1;
      if (in.size() < frameSize) return;
      ReceivedFrame frame;
      frame.bytes.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frameSize));
      frame.type = in[5];
      frame.payload.assign(in.begin() + 6, in.begin() + static_cast<std::ptrdiff_t>(6 + length));
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frameSize));
      frames.push_back(frame);
      answer(session, frame);
    }
  }

  void answer(const std::shared_ptr<Session>& session, const ReceivedFrame& frame) {
    Reply reply;
    // The script comes before the responder; with neither, the reply stays empty, nothing is
    // queued, and the request goes unanswered. A scripted noAnswer() likewise uses up one request.
    if (!script.empty()) {
      reply = std::move(script.front());
      script.pop_front();
    } else if (responder) {
      reply = responder(frame);
    }
    // A reply with latency joins the queue only when its own timer fires, so replies queued
    // meanwhile are not held back, and a later reply with a shorter latency can go out first.
    if (reply.latency.count() > 0) {
      sendAfterLatency(session, std::move(reply));
      return;
    }
    queuePieces(*session, reply);
    sendNext(session);
  }

  void sendAfterLatency(const std::shared_ptr<Session>& session, Reply reply) {
    // The timer is captured in its own handler, which keeps it alive until it fires.
    auto timer = std::make_shared<asio::steady_timer>(context, reply.latency);
    reply.latency = {};
    timer->async_wait([self = shared_from_this(), session, timer,
                       reply = std::move(reply)](std::error_code error) {
      if (self->stopped || session->closed || error) return;
      queuePieces(*session, reply);
      self->sendNext(session);
    });
  }

  static void queuePieces(Session& session, const Reply& reply) {
    // `first` marks where this reply's pieces start, so that its delay attaches to its own first
    // piece and not to pieces queued earlier.
    const std::size_t first = session.outgoing.size();
    queueOwnPieces(session, reply);
    if (reply.delay.count() > 0) {
      // A delayed reply with no bytes still delays what follows it.
      if (session.outgoing.size() == first) {
        // An empty placeholder carries the delay: sendNext pauses on it, then skips it.
        session.outgoing.push_back({std::make_shared<std::vector<std::uint8_t>>(), false, false});
      }
      session.outgoing[first].delayBefore = reply.delay;
    }
    // Followers are queued after this reply's pieces, each recursively with its own delay; their
    // latency plays no part here.
    for (const Reply& follower : reply.followers) queuePieces(session, follower);
  }

  static void queueOwnPieces(Session& session, const Reply& reply) {
    // Piece sizes repeat in a cycle, and a size of 0 counts as 1. For example, 10 bytes with sizes
    // {3, 4} leave as 3, 4 and 3.
    std::size_t at = 0;
    std::size_t pattern = 0;
    while (at < reply.bytes.size()) {
      std::size_t size = reply.bytes.size() - at;
      if (!reply.pieceSizes.empty()) {
        size = std::min(size, std::max<std::size_t>(1, reply.pieceSizes[pattern]));
        pattern = (pattern + 1) % reply.pieceSizes.size();
      }
      session.outgoing.push_back({std::make_shared<std::vector<std::uint8_t>>(
                                      reply.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      reply.bytes.begin() + static_cast<std::ptrdiff_t>(at + size)),
                                  false, !reply.pieceSizes.empty()});
      at += size;
    }
    // The drop marker comes after the bytes, so the connection closes once they are written.
    if (reply.dropAfterSending) session.outgoing.push_back({nullptr, true, false});
  }

  void sendNext(const std::shared_ptr<Session>& session) {
    // All entry points call this; while a write or a pause is in flight it returns, and the
    // completion handler calls it again.
    if (session->sending || session->closed || session->outgoing.empty()) return;
    if (session->outgoing.front().delayBefore.count() > 0) {
      session->sending = true;
      // exchange leaves the piece's delay at zero, so after the pause the same piece is sent
      // without waiting again; `sending` stays true throughout.
      pauseThenSendNext(session, std::exchange(session->outgoing.front().delayBefore, {}));
      return;
    }
    Piece piece = session->outgoing.front();
    session->outgoing.pop_front();
    // Reaching a drop marker closes the connection and discards everything still queued behind it.
    if (piece.dropAfter) {
      close(*session);
      return;
    }
    if (piece.bytes->empty()) {
      sendNext(session);
      return;
    }
    piece = joinedWithWhatFollowsAtOnce(*session, std::move(piece));
    session->sending = true;
    // The buffer points into `bytes`, which the handler captures so that the data lives until the
    // write completes.
    asio::async_write(session->socket, asio::buffer(*piece.bytes),
                      [self = shared_from_this(), session, bytes = piece.bytes,
                       pause = piece.pauseAfter](std::error_code error, std::size_t) {
                        if (self->stopped || session->closed) return;
                        if (error) {
                          self->close(*session);
                          return;
                        }
                        // After a piece of a cut reply, 1 ms passes before the next write;
                        // `sending` stays set until then.
                        if (pause) {
                          self->pauseThenSendNext(session, std::chrono::milliseconds(1));
                        } else {
                          session->sending = false;
                          self->sendNext(session);
                        }
                      });
  }

  // Replies that follow each other at once leave in one write: the peer then
  // reads them together, whichever thread completes each write.
  static Piece joinedWithWhatFollowsAtOnce(Session& session, Piece piece) {
    // Appends following pieces into a new buffer. It stops at a null drop marker or a delayed
    // piece, or after taking in a cut piece, whose pauseAfter it carries over.
    while (!piece.pauseAfter && !session.outgoing.empty()) {
      const Piece& next = session.outgoing.front();
      if (!next.bytes || next.dropAfter || next.delayBefore.count() > 0) break;
      auto joined = std::make_shared<std::vector<std::uint8_t>>(*piece.bytes);
      joined->insert(joined->end(), next.bytes->begin(), next.bytes->end());
      piece.bytes = std::move(joined);
      piece.pauseAfter = next.pauseAfter;
      session.outgoing.pop_front();
    }
    return piece;
  }

  // Separate writes, a moment apart, so that the peer sees the pieces arrive separately.
  void pauseThenSendNext(const std::shared_ptr<Session>& session, std::chrono::milliseconds wait) {
    // There is one pause timer per session; close cancels it, and the handler then returns on the
    // error.
    session->pause.expires_after(wait);
    session->pause.async_wait([self = shared_from_this(), session](std::error_code error) {
      if (self->stopped || session->closed || error) return;
      session->sending = false;
      self->sendNext(session);
    });
  }

  void close(Session& closing) {
    // The session is marked closed first, so handlers pending on it return on their checks. The
    // queue is cleared so nothing more is sent, and `current` is reset only when it is this
    // session.
    closing.closed = true;
    closing.outgoing.clear();
    std::error_code ignored;
    closing.pause.cancel();
    closing.socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    closing.socket.close(ignored);
    if (current.get() == &closing) current.reset();
  }
};

// Each byte leaves in its own write, about 1 ms apart.
Reply Reply::byteByByte() && { return std::move(*this).inPieces({1}); }

Reply Reply::inPieces(std::vector<std::size_t> sizes) && {
  pieceSizes = std::move(sizes);
  return std::move(*this);
}

Reply Reply::delayedBy(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

Reply Reply::followedBy(Reply next) && {
  followers.push_back(std::move(next));
  return std::move(*this);
}

Reply Reply::withLatency(std::chrono::milliseconds wait) && {
  latency = wait;
  return std::move(*this);
}

Reply Reply::droppedAfter(std::size_t count) && {
  // Keeps at most `count` bytes; a count beyond the size keeps them all and still drops the
  // connection afterwards.
  bytes.resize(std::min(count, bytes.size()));
  dropAfterSending = true;
  return std::move(*this);
}

namespace {

// 0x7E, the length as four little-endian bytes, then the type. A negative length wraps when cast,
// so -1 gives FF FF FF FF.
std::vector<std::uint8_t> header(std::uint8_t type, std::int32_t length) {
  const auto value = static_cast<std::uint32_t>(length);
  return {0x7E,
          static_cast<std::uint8_t>(value),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 24),
          type};
}

}  // namespace

Reply response(std::uint8_t type, std::string_view body, bool endMarker) {
  Reply reply;
  reply.bytes = header(type, static_cast<std::int32_t>(body.size()));
  reply.bytes.insert(reply.bytes.end(), body.begin(), body.end());
  if (endMarker) reply.bytes.push_back(0x7F);
  return reply;
}

Reply headerOnly(std::uint8_t type, bool endMarker) {
  Reply reply;
  reply.bytes = header(type, 0);
  if (endMarker) reply.bytes.push_back(0x7F);
  return reply;
}

// Header only, with no body and no end marker, so the peer is left waiting for the announced
// bytes.
Reply announcingLength(std::uint8_t type, std::int32_t length) {
  Reply reply;
  reply.bytes = header(type, length);
  return reply;
}

Reply rawBytes(std::vector<std::uint8_t> bytes) {
  Reply reply;
  reply.bytes = std::move(bytes);
  return reply;
}

// An empty reply; as a script entry it uses up one request and sends nothing.
Reply noAnswer() { return {}; }

FakeDevice::FakeDevice(const asio::any_io_executor& loop) : state_(std::make_shared<State>(loop)) {
  // Accepting starts at once, so connections are taken as soon as the loop runs.
  state_->accept();
}

FakeDevice::~FakeDevice() {
  // `stopped` is set first so that pending handlers return; closing the acceptor ends the accept
  // chain.
  state_->stopped = true;
  std::error_code ignored;
  state_->acceptor.close(ignored);
  if (state_->current) state_->close(*state_->current);
}

std::uint16_t FakeDevice::port() const { return state_->acceptor.local_endpoint().port(); }

void FakeDevice::answerNext(Reply reply) { state_->script.push_back(std::move(reply)); }

void FakeDevice::sendNow(Reply reply) {
  // With no connection the reply is dropped, not kept for a later one.
  if (!state_->current) return;
  State::queuePieces(*state_->current, reply);
  state_->sendNext(state_->current);
}

void FakeDevice::answerEveryRequest(std::function<Reply(const ReceivedFrame&)> responder) {
  state_->responder = std::move(responder);
}

const std::vector<ReceivedFrame>& FakeDevice::frames() const { return state_->frames; }

const std::vector<std::uint8_t>& FakeDevice::bytesReceived() const { return state_->received; }

std::size_t FakeDevice::connectionsAccepted() const { return state_->accepted; }

void FakeDevice::forgetRecords() {
  // Swapping with empty vectors frees their memory instead of only clearing them.
  std::vector<ReceivedFrame>().swap(state_->frames);
  std::vector<std::uint8_t>().swap(state_->received);
}

bool FakeDevice::hasConnection() const { return state_->current != nullptr; }

void FakeDevice::stopReading() {
  // Affects only the current session; a later connection reads as usual.
  if (state_->current) state_->current->reading = false;
}

void FakeDevice::shrinkReceiveBuffers() {
  std::error_code ignored;
  // Set on the listening socket, from which sockets accepted afterwards take it.
  state_->acceptor.set_option(asio::socket_base::receive_buffer_size(4096), ignored);
}

void FakeDevice::dropConnection() {
  if (state_->current) state_->close(*state_->current);
}

}  // namespace tvq::test
