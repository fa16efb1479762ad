// Keeps each device's Live Activity of an AI session current: every state change becomes a content
// state, an update goes out only when what the activity shows changes, and a finished turn ends the
// activity a little later unless the session moves on first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "contracts/LiveActivityContracts.h"
#include "domain/AISession.h"

namespace qv::agent {

class LiveActivityNotifier final : public std::enable_shared_from_this<LiveActivityNotifier> {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using StateEvents = std::function<concurrency::AsyncStream<domain::AISessionEvent>()>;
  // Pushes a content state to the session's activity tokens: `ending` forces an end (true) or an update
  // (false); without it a finished stage ends.
  using Publish = std::function<concurrency::Async<void>(contracts::LiveActivityStateDTO, qv::Uuid, qv::Timestamp,
                                                         std::optional<bool>)>;
  using Sleep = std::function<concurrency::Async<bool>(Duration, concurrency::CancelToken)>;

  // How long a finished turn stays shown before its end is sent.
  static constexpr std::chrono::seconds defaultLinger{10};

  LiveActivityNotifier(const concurrency::Executor& executor, StateEvents events, Publish publish,
                       std::function<qv::Timestamp()> now, Duration linger, Sleep sleep);
  ~LiveActivityNotifier();
  LiveActivityNotifier(const LiveActivityNotifier&) = delete;
  LiveActivityNotifier& operator=(const LiveActivityNotifier&) = delete;

  // Subscribes at once; a second call while following does nothing.
  void start();
  // Stops following; an end already scheduled still goes out.
  void stop();
  concurrency::Async<void> handle(domain::AISessionEvent event);
  // Ends the session's activity if it still shows a finished turn.
  concurrency::Async<void> end(qv::Uuid session);

  // Same stage, same need and same fraction: the instants and the ending's details are not shown.
  static bool isSameDisplay(const contracts::LiveActivityStateDTO& a, const contracts::LiveActivityStateDTO& b);

 private:
  // What to send for one event, after its bookkeeping; none when the display did not change.
  struct Push {
    contracts::LiveActivityStateDTO state;
    std::optional<bool> ending;
    bool scheduleEnd = false;
  };
  std::optional<Push> note(const qv::Uuid& session, const contracts::LiveActivityStateDTO& state, bool turnEnded);
  void scheduleEnd(const qv::Uuid& session);
  std::optional<contracts::LiveActivityStateDTO> takeFinished(const qv::Uuid& session);

  concurrency::Executor executor_;
  StateEvents events_;
  Publish publish_;
  std::function<qv::Timestamp()> now_;
  Duration linger_;
  Sleep sleep_;
  std::mutex mutex_;
  std::optional<concurrency::TaskHandle> pump_;
  std::unordered_map<qv::Uuid, contracts::LiveActivityStateDTO> shown_;
  std::unordered_map<qv::Uuid, concurrency::TaskHandle> pendingEnd_;
};

}  // namespace qv::agent
