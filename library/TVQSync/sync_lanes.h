#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "tvq/TVQFailureReport.h"
#include "tvq/TVQFileSession.h"

namespace tvq::sync {

// Work for the lanes: `run(lane, item)` starts one item, and its request's end
// calls SessionLanes::next() (or handBack()); `then` runs once every lane left.
struct LaneBatch {
  std::deque<std::size_t> items;
  std::function<void(std::size_t lane, std::size_t item)> run;
  std::function<void()> then;
};

// A sync's sessions, one per lane, each made with its lane's first request and
// logged in once. A lane whose session the server refused (421) takes no more
// work while another lane still works; the last lane's refusal is a failure.
class SessionLanes {
 public:
  using MakeSession = std::function<std::unique_ptr<TVQFileSession>()>;
  SessionLanes(std::size_t count, MakeSession make);

  TVQFileSession& session(std::size_t lane);
  // The lanes that may take work, at most `wanted` of them.
  std::vector<std::size_t> free(std::size_t wanted) const;

  // Runs `batch` on at most `wanted` lanes, one batch at a time; `stopped`
  // says when no more items are to start.
  void run(LaneBatch batch, std::size_t wanted, std::function<bool()> stopped);
  // The lane's request ended: it takes the next item, or leaves the batch.
  void next(std::size_t lane);
  // Whether the failure is the server refusing the lane's session while
  // another lane goes on; the lane is then out.
  bool refuses(std::size_t lane, std::error_code error,
               const std::optional<TVQFailureReport>& failure);
  // A refused lane gives its item back to the others and leaves.
  void handBack(std::size_t lane, std::size_t item);

  void stopAll();
  // Ends every session (also from inside one of their handlers).
  void clear();
  std::size_t opened() const { return opened_; }
  std::size_t refusedCount() const;

 private:
  void start();
  void leave();

  MakeSession make_;
  std::vector<std::unique_ptr<TVQFileSession>> sessions_;
  std::vector<bool> refused_;
  std::size_t opened_ = 0;
  LaneBatch batch_;
  std::size_t wanted_ = 0;
  std::size_t active_ = 0;
  std::function<bool()> stopped_;
};

}  // namespace tvq::sync
