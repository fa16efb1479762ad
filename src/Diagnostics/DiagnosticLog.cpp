// The diagnostic log actor.
#include "Diagnostics/DiagnosticLog.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace qv::diagnostics {

using concurrency::Async;

Async<void> DiagnosticRecording::record(DiagnosticEvent::Level level, DiagnosticEvent::Area area,
                                        std::string title, std::vector<DiagnosticEvent::Detail> details) {
  co_await record(DiagnosticEvent::make(level, area, std::move(title), std::move(details)));
}

std::shared_ptr<DiagnosticLog> DiagnosticLog::make(
    const concurrency::Executor& executor, std::shared_ptr<DiagnosticStorage> storage, Limits limits,
    bool isDetailed, std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  return concurrency::makeActor<DiagnosticLog>(executor, std::move(storage), limits, isDetailed, std::move(blocking));
}

DiagnosticLog::DiagnosticLog(concurrency::Badge<DiagnosticLog>, const concurrency::Executor& executor,
                             std::shared_ptr<DiagnosticStorage> storage, Limits limits, bool isDetailed,
                             std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : Actor(executor),
      storage_(std::move(storage)),
      limits_(limits),
      isDetailed_(isDetailed),
      blocking_(std::move(blocking)) {}

Async<void> DiagnosticLog::record(DiagnosticEvent event) { return onStrand(&DiagnosticLog::store, std::move(event)); }

Async<void> DiagnosticLog::setDetailed(bool on) { return onStrand(&DiagnosticLog::setDetailedOnStrand, on); }

Async<bool> DiagnosticLog::isDetailed() { return onStrand(&DiagnosticLog::isDetailedOnStrand); }

Async<std::vector<DiagnosticEvent>> DiagnosticLog::recent(std::int64_t limit) {
  return onStrand(&DiagnosticLog::storedEvents, limit);
}

Async<concurrency::AsyncStream<DiagnosticEvent>> DiagnosticLog::events() { return onStrand(&DiagnosticLog::subscribe); }

Async<std::int64_t> DiagnosticLog::subscriberCount() { return onStrand(&DiagnosticLog::countSubscribers); }

Async<std::string> DiagnosticLog::text(std::int64_t limit) { return onStrand(&DiagnosticLog::textOnStrand, limit); }

Async<DiagnosticExcerpt> DiagnosticLog::excerpt(std::optional<Timestamp> since, std::int64_t maxBytes) {
  return onStrand(&DiagnosticLog::excerptOnStrand, since, maxBytes);
}

// On the strand. The blocking executor runs several jobs at once, so appends take turns: each waits
// for the one before it, and the day files keep the order in which subscribers saw the events.
Async<void> DiagnosticLog::store(DiagnosticEvent event) {
  if (!isDetailed_ && event.level == DiagnosticEvent::Level::routine) co_return;
  for (const auto& [id, subscriber] : subscribers_) subscriber.yield(event);
  if (isAppending_) {
    auto executor = co_await asio::this_coro::executor;
    auto queue = [self = shared_from_this()](concurrency::Waiter<> turn) {
      self->appendTurns_.push_back(std::move(turn));
    };
    co_await concurrency::suspend<void>(executor, std::move(queue));
  }
  isAppending_ = true;
  std::exception_ptr failure;
  try {
    co_await append(std::move(event));
  } catch (...) {
    failure = std::current_exception();
  }
  // The turn passes straight to the next waiter, so no later event can slip in ahead of it.
  if (appendTurns_.empty()) {
    isAppending_ = false;
  } else {
    auto next = std::move(appendTurns_.front());
    appendTurns_.pop_front();
    next.resume();
  }
  if (failure) std::rethrow_exception(failure);
}

// On the strand, holding the turn.
Async<void> DiagnosticLog::append(DiagnosticEvent event) {
  auto write = [storage = storage_, event = std::move(event)] { return storage->append(event); };
  auto appended = co_await blocking_->run(std::move(write));
  if (!appended || !*appended) co_return;
  if (++appendsSinceEnforce_ < appendsPerEnforce) co_return;
  appendsSinceEnforce_ = 0;
  auto enforce = [storage = storage_, limits = limits_] {
    return storage->enforce(limits.days, limits.bytes);
  };
  co_await blocking_->run(std::move(enforce));
}

// On the strand.
Async<void> DiagnosticLog::setDetailedOnStrand(bool on) {
  if (on == isDetailed_) co_return;
  isDetailed_ = on;
  co_await store(DiagnosticEvent::make(DiagnosticEvent::Level::notable, DiagnosticEvent::Area::lifecycle,
                                       on ? "Detailed diagnostics is on" : "Detailed diagnostics is off"));
}

// On the strand.
Async<std::vector<DiagnosticEvent>> DiagnosticLog::storedEvents(std::int64_t limit) {
  auto read = [storage = storage_, limit] { return storage->recent(limit); };
  auto events = co_await blocking_->run(std::move(read));
  if (!events || !*events) co_return std::vector<DiagnosticEvent>{};
  co_return std::move(**events);
}

// On the strand.
concurrency::AsyncStream<DiagnosticEvent> DiagnosticLog::subscribe() {
  auto [stream, continuation] = concurrency::AsyncStream<DiagnosticEvent>::makeStream();
  auto id = Uuid::random();
  // Runs on whichever thread ends the stream: it only queues the removal on the strand.
  continuation.onTermination([weak = weak_from_this(), id](concurrency::StreamTermination) {
    if (auto log = weak.lock()) log->enqueue([log, id] { log->subscribers_.erase(id); });
  });
  subscribers_.emplace(id, std::move(continuation));
  return std::move(stream);
}

// On the strand.
Async<std::string> DiagnosticLog::textOnStrand(std::int64_t limit) {
  auto events = co_await storedEvents(limit);
  std::string text;
  for (auto event = events.rbegin(); event != events.rend(); ++event) {
    if (!text.empty()) text.push_back('\n');
    text += event->line();
  }
  co_return text;
}

// On the strand.
Async<DiagnosticExcerpt> DiagnosticLog::excerptOnStrand(std::optional<Timestamp> since, std::int64_t maxBytes) {
  auto events = co_await storedEvents(std::numeric_limits<std::int64_t>::max());
  std::vector<std::string> lines;
  std::int64_t used = 0;
  DiagnosticExcerpt excerpt;
  for (const auto& event : events) {
    if (since && event.occurredAt < *since) break;
    auto line = event.line();
    auto cost = static_cast<std::int64_t>(line.size()) + 1;
    if (used + cost > maxBytes) {
      excerpt.truncated = true;
      break;
    }
    used += cost;
    lines.push_back(std::move(line));
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!excerpt.lines.empty()) excerpt.lines.push_back('\n');
    excerpt.lines += *line;
  }
  co_return excerpt;
}

}  // namespace qv::diagnostics
