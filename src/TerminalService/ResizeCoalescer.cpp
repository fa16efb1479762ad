// The resize coalescer's edges; each trailing application waits on a timer of its own.
#include "TerminalService/ResizeCoalescer.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

namespace qv::terminal {

struct ResizeCoalescer::Trailing {
  explicit Trailing(const concurrency::Executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  bool cancelled = false;
};

ResizeCoalescer::ResizeCoalescer(concurrency::Badge<ResizeCoalescer>, const concurrency::Executor& executor,
                                 std::chrono::steady_clock::duration interval)
    : Actor(executor), interval_(interval) {}

concurrency::Async<void> ResizeCoalescer::requestOnStrand(domain::TerminalSize size, domain::TerminalSessionID session,
                                                          Apply apply) {
  const auto now = std::chrono::steady_clock::now();
  auto found = entries_.find(session);
  if (found == entries_.end()) {
    entries_.emplace(session, Entry{size, now, nullptr});
    ++applied_;
    co_await apply(size);
    co_return;
  }
  Entry& entry = found->second;
  entry.latest = size;
  const auto elapsed = now - entry.appliedAt;
  if (elapsed < interval_) {
    if (!entry.scheduled) schedule(entry, session, interval_ - elapsed, std::move(apply));
    co_return;
  }
  entry.appliedAt = now;
  if (entry.scheduled) {
    entry.scheduled->cancelled = true;
    entry.scheduled->timer.cancel();
    entry.scheduled.reset();
  }
  ++applied_;
  co_await apply(size);
}

void ResizeCoalescer::schedule(Entry& entry, domain::TerminalSessionID session, std::chrono::steady_clock::duration delay,
                               Apply apply) {
  auto trailing = std::make_shared<Trailing>(strand());
  entry.scheduled = trailing;
  trailing->timer.expires_after(delay);
  std::weak_ptr<ResizeCoalescer> weak = weak_from_this();
  trailing->timer.async_wait([weak, trailing, session, apply = std::move(apply)](std::error_code) mutable {
    auto self = weak.lock();
    if (!self || trailing->cancelled) return;
    asio::co_spawn(self->strand(), self->applyPending(session, std::move(apply)), asio::detached);
  });
}

concurrency::Async<void> ResizeCoalescer::applyPending(domain::TerminalSessionID session, Apply apply) {
  auto found = entries_.find(session);
  if (found == entries_.end()) co_return;
  Entry& entry = found->second;
  entry.scheduled.reset();
  entry.appliedAt = std::chrono::steady_clock::now();
  const domain::TerminalSize size = entry.latest;
  ++applied_;
  co_await apply(size);
}

void ResizeCoalescer::forgetOnStrand(domain::TerminalSessionID session) {
  auto found = entries_.find(session);
  if (found == entries_.end()) return;
  if (found->second.scheduled) {
    found->second.scheduled->cancelled = true;
    found->second.scheduled->timer.cancel();
  }
  entries_.erase(found);
}

}  // namespace qv::terminal
