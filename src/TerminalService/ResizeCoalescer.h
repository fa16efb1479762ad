// Throttles resizes per session with a leading and a trailing edge: the first request of a burst is
// applied at once, later ones only replace the pending size, and the last size is applied once the
// interval has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <memory>

#include "Concurrency/Actor.h"
#include "domain/Identifiers.h"
#include "domain/ResourceTerminal.h"

namespace qv::terminal {

class ResizeCoalescer : public concurrency::Actor, public std::enable_shared_from_this<ResizeCoalescer> {
 public:
  using Apply = std::function<concurrency::Async<void>(domain::TerminalSize)>;

  ResizeCoalescer(concurrency::Badge<ResizeCoalescer>, const concurrency::Executor& executor,
                  std::chrono::steady_clock::duration interval);

  // Returns once the size was applied when it is applied now, at once when it is deferred.
  concurrency::Async<void> request(domain::TerminalSize size, domain::TerminalSessionID session, Apply apply) {
    return onStrand(&ResizeCoalescer::requestOnStrand, size, session, std::move(apply));
  }
  // Drops the session's entry and its pending application.
  void forget(domain::TerminalSessionID session) { enqueueOnStrand(&ResizeCoalescer::forgetOnStrand, session); }
  concurrency::Async<std::int64_t> appliedCount() { return onStrand(&ResizeCoalescer::appliedCountOnStrand); }

 private:
  struct Trailing;
  struct Entry {
    domain::TerminalSize latest;
    std::chrono::steady_clock::time_point appliedAt;
    std::shared_ptr<Trailing> scheduled;
  };

  concurrency::Async<void> requestOnStrand(domain::TerminalSize size, domain::TerminalSessionID session, Apply apply);
  concurrency::Async<void> applyPending(domain::TerminalSessionID session, Apply apply);
  void forgetOnStrand(domain::TerminalSessionID session);
  std::int64_t appliedCountOnStrand() const { return applied_; }
  void schedule(Entry& entry, domain::TerminalSessionID session, std::chrono::steady_clock::duration delay, Apply apply);

  std::chrono::steady_clock::duration interval_;
  std::unordered_map<domain::TerminalSessionID, Entry> entries_;
  std::int64_t applied_ = 0;
};

}  // namespace qv::terminal
