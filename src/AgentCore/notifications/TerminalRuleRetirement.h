// Retires the notification rules of a terminal session a while after the session ended or left the
// registry, so rules of sessions that are gone do not pile up.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "contracts/TerminalContracts.h"
#include "domain/Identifiers.h"

namespace qv::agent {

class TerminalRuleRetirement final : public std::enable_shared_from_this<TerminalRuleRetirement> {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using StateEvents = std::function<concurrency::AsyncStream<contracts::TerminalSessionStateEvent>()>;
  using Removals = std::function<concurrency::AsyncStream<domain::TerminalSessionID>()>;
  // Waits the span; false when cut short.
  using Sleep = std::function<concurrency::Async<bool>(Duration, concurrency::CancelToken)>;
  // Retires every rule of one object key.
  using Retire = std::function<concurrency::Async<void>(std::string)>;

  static constexpr std::chrono::seconds defaultGrace{30};

  TerminalRuleRetirement(const concurrency::Executor& executor, StateEvents states, Removals removals,
                         Duration grace, Sleep sleep, Retire retire);
  ~TerminalRuleRetirement();
  TerminalRuleRetirement(const TerminalRuleRetirement&) = delete;
  TerminalRuleRetirement& operator=(const TerminalRuleRetirement&) = delete;

  // Subscribes to both streams; a second call while following does nothing.
  void start();
  // Stops following; retirements already planned still run.
  void stop();
  // Plans the retirement of one session's rules after the grace; a session already waiting is left be.
  void schedule(const domain::TerminalSessionID& session);

 private:
  void retired(const domain::TerminalSessionID& session);

  concurrency::Executor executor_;
  StateEvents states_;
  Removals removals_;
  Duration grace_;
  Sleep sleep_;
  Retire retire_;
  std::mutex mutex_;
  std::vector<concurrency::TaskHandle> pumps_;
  std::unordered_set<domain::TerminalSessionID> scheduled_;
};

}  // namespace qv::agent
