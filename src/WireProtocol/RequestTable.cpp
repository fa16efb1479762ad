// What waits on one connection and what inbound frames and the passing of time settle.
#include "WireProtocol/RequestTable.h"

#include <utility>

#include "core/Error.h"

namespace qv::wire {

RequestTable::Time RequestTable::later(Time time, qv::Duration span) {
  const auto step = std::chrono::duration_cast<Time::duration>(span);
  if (step <= Time::duration::zero()) return time;
  if (step > Time::max() - time) return Time::max();
  return time + step;
}

RequestTable::RequestTable(std::int64_t closedWindowLimit, std::optional<FirstRequestNudge> nudge)
    : closedWindowLimit_(closedWindowLimit), nudge_(nudge) {
  QV_PRECONDITION(closedWindowLimit >= 0);
  QV_PRECONDITION(!nudge || nudge->attempts >= 0);
}

bool RequestTable::open(std::uint64_t requestID, Time deadline, Time now) {
  if (isClosed_) return false;
  requests_.emplace(requestID, deadline);
  deadlines_.emplace(deadline, requestID);
  startNudgeIfNeeded(now);
  return true;
}

bool RequestTable::openStream(std::uint64_t requestID) {
  if (isClosed_) return false;
  streams_.insert(requestID);
  return true;
}

bool RequestTable::openPing(std::uint64_t requestID) {
  if (isClosed_) return false;
  pings_.insert(requestID);
  return true;
}

Delivery RequestTable::onFrame(Frame frame) {
  if (!hasHeardPeer_) {
    hasHeardPeer_ = true;
    nudgeRun_.reset();
  }
  const FrameHeader& header = frame.header;
  const std::uint64_t requestID = header.requestID;

  if (header.kind == MessageKind::ping) {
    // The echo always names the connection check and carries only the reply flag, whatever the ping had.
    if (!header.flags.contains(FrameFlags::reply))
      return DeliveryCase::pingReply{Frame::make(MessageKind::ping, FrameFlags::reply, requestID,
                                                 MessageType::connectionCheck, std::move(frame.payload))};
    if (pings_.erase(requestID) != 0) return DeliveryCase::pingAnswered{requestID};
    return DeliveryCase::dropped{};
  }
  if (header.kind == MessageKind::event) return DeliveryCase::event{std::move(frame)};

  if (requests_.contains(requestID)) {
    if (header.kind != MessageKind::response && header.kind != MessageKind::error) return DeliveryCase::dropped{};
    endRequest(requestID);
    rememberClosed(requestID);
    if (header.kind == MessageKind::error)
      return DeliveryCase::refused{requestID, MessageType{header.messageType}, std::move(frame.payload)};
    return DeliveryCase::answered{requestID, std::move(frame)};
  }
  if (streams_.contains(requestID)) {
    switch (header.kind) {
      case MessageKind::streamItem:
        return DeliveryCase::streamItem{requestID, std::move(frame)};
      case MessageKind::error:
        streams_.erase(requestID);
        rememberClosed(requestID);
        return DeliveryCase::refused{requestID, MessageType{header.messageType}, std::move(frame.payload)};
      case MessageKind::streamEnd:
        streams_.erase(requestID);
        rememberClosed(requestID);
        return DeliveryCase::streamEnded{requestID};
      default:
        return DeliveryCase::dropped{};
    }
  }
  // Late answers to closed, expired or cancelled requests end here like frames for ids never used.
  return DeliveryCase::dropped{};
}

Expiry RequestTable::expireUntil(Time now) {
  Expiry expiry;
  for (;;) {
    const bool deadlineDue = !deadlines_.empty() && deadlines_.begin()->first <= now;
    const bool nudgeDue = nudgeRun_ && nudgeRun_->due <= now;
    if (!deadlineDue && !nudgeDue) break;
    if (deadlineDue && (!nudgeDue || deadlines_.begin()->first <= nudgeRun_->due)) {
      const std::uint64_t requestID = deadlines_.begin()->second;
      endRequest(requestID);
      rememberClosed(requestID);
      expiry.timedOut.push_back(requestID);
      continue;
    }
    // A nudge has nothing to do once no request waits, and then stops for good.
    if (isClosed_ || hasHeardPeer_ || requests_.empty()) {
      nudgeRun_.reset();
      continue;
    }
    expiry.nudgePings.push_back(takeRequestID());
    NudgeRun& run = *nudgeRun_;
    if (--run.attemptsLeft == 0) {
      nudgeRun_.reset();
      continue;
    }
    run.wait = qv::saturatingMultiply(run.wait, 2.0);
    run.due = later(run.due, run.wait);
  }
  return expiry;
}

std::optional<RequestTable::Time> RequestTable::nextDeadline() const {
  std::optional<Time> next;
  if (!deadlines_.empty()) next = deadlines_.begin()->first;
  if (nudgeRun_ && (!next || nudgeRun_->due < *next)) next = nudgeRun_->due;
  return next;
}

bool RequestTable::cancel(std::uint64_t requestID) {
  bool found = false;
  if (endRequest(requestID)) {
    found = true;
    rememberClosed(requestID);
  }
  if (streams_.erase(requestID) != 0) {
    found = true;
    rememberClosed(requestID);
  }
  return found;
}

bool RequestTable::withdrawPing(std::uint64_t requestID) { return pings_.erase(requestID) != 0; }

bool RequestTable::failSend(std::uint64_t requestID) {
  const bool request = endRequest(requestID);
  const bool stream = streams_.erase(requestID) != 0;
  const bool ping = pings_.erase(requestID) != 0;
  return request || stream || ping;
}

bool RequestTable::close() {
  if (isClosed_) return false;
  isClosed_ = true;
  nudgeRun_.reset();
  requests_.clear();
  deadlines_.clear();
  streams_.clear();
  pings_.clear();
  return true;
}

bool RequestTable::isWaiting(std::uint64_t requestID) const {
  return requests_.contains(requestID) || streams_.contains(requestID);
}

bool RequestTable::endRequest(std::uint64_t requestID) {
  const auto found = requests_.find(requestID);
  if (found == requests_.end()) return false;
  deadlines_.erase({found->second, requestID});
  requests_.erase(found);
  return true;
}

void RequestTable::rememberClosed(std::uint64_t requestID) {
  if (!closedRequests_.insert(requestID).second) return;
  closedOrder_.push_back(requestID);
  while (std::cmp_greater(closedOrder_.size(), closedWindowLimit_)) {
    closedRequests_.erase(closedOrder_.front());
    closedOrder_.pop_front();
  }
}

void RequestTable::startNudgeIfNeeded(Time now) {
  if (!nudge_ || hasHeardPeer_ || nudgeStarted_) return;
  nudgeStarted_ = true;
  if (nudge_->attempts == 0) return;
  nudgeRun_ = NudgeRun{later(now, nudge_->delay), nudge_->delay, nudge_->attempts};
}

}  // namespace qv::wire
