/*
 * Hands a batch's items to a fixed set of lanes, each with a session made at its first use, and
 * runs the batch's then once every lane has left. run stores the batch, and start feeds one item
 * to each free lane, up to the smaller of wanted and the item count. Each request's end calls
 * next, which either takes the next item or leaves. If the last lane leaves while handed-back
 * items remain, start runs again on the lanes still free. Refused lanes stay out across batches.
 */
#include "TVQSync/sync_lanes.h"

#include <algorithm>
#include <utility>

#include "TVQSync/sync_request_rules.h"

namespace tvq::sync {

SessionLanes::SessionLanes(std::size_t count, MakeSession make)
    : make_(std::move(make)), sessions_(count), refused_(count, false) {}

TVQFileSession& SessionLanes::session(std::size_t lane) {
  // at() throws for a lane number past the count.
  if (!sessions_.at(lane)) sessions_[lane] = make_();
  // opened_ is the highest lane used plus one, e.g. using only lane 2 gives 3.
  opened_ = std::max(opened_, lane + 1);
  return *sessions_[lane];
}

std::vector<std::size_t> SessionLanes::free(std::size_t wanted) const {
  std::vector<std::size_t> found;
  for (std::size_t lane = 0; found.size() < wanted && lane < sessions_.size(); ++lane) {
    if (!refused_[lane]) found.push_back(lane);
  }
  return found;
}

void SessionLanes::run(LaneBatch batch, std::size_t wanted, std::function<bool()> stopped) {
  batch_ = std::move(batch);
  wanted_ = wanted;
  stopped_ = std::move(stopped);
  start();
}

void SessionLanes::start() {
  const auto lanes = free(std::min(wanted_, batch_.items.size()));
  if (lanes.empty() || stopped_()) {
    // Moved out first: `then` may start the next batch.
    auto then = std::exchange(batch_.then, nullptr);
    batch_ = {};
    // An empty batch, no free lane or a stop runs then at once, inside this call.
    return then();
  }
  active_ = lanes.size();
  for (const auto lane : lanes) next(lane);
}

void SessionLanes::next(std::size_t lane) {
  // Stop is checked before each new item; requests already running still end through next.
  if (stopped_() || batch_.items.empty()) return leave();
  const auto item = batch_.items.front();
  batch_.items.pop_front();
  batch_.run(lane, item);
}

void SessionLanes::leave() {
  if (--active_ > 0) return;
  // The last lane left while work remains: a refused one's, for those still free.
  if (!batch_.items.empty() && !stopped_()) return start();
  auto then = std::exchange(batch_.then, nullptr);
  batch_ = {};
  then();
}

bool SessionLanes::refuses(std::size_t lane, std::error_code error,
                           const std::optional<TVQFailureReport>& failure) {
  if (!failedWith(error, failure, kTooManySessions)) return false;
  // The last working lane's refusal is not accepted: with 3 lanes opened and 1 already refused, 2
  // >= 2 returns false and the caller treats it as a failure.
  if (refusedCount() + 1 >= std::min(sessions_.size(), opened_)) return false;
  refused_[lane] = true;
  return true;
}

void SessionLanes::handBack(std::size_t lane, std::size_t item) {
  static_cast<void>(lane);
  // Putting the item at the front makes it the next one another lane takes.
  batch_.items.push_front(item);
  leave();
}

void SessionLanes::stopAll() {
  for (auto& session : sessions_) {
    if (session) session->stopAndCancelAllRequests();
  }
}

void SessionLanes::clear() {
  // Sessions are destroyed, but refused_ and opened_ are kept.
  for (auto& session : sessions_) session.reset();
}

std::size_t SessionLanes::refusedCount() const {
  return static_cast<std::size_t>(std::count(refused_.begin(), refused_.end(), true));
}

}  // namespace tvq::sync
