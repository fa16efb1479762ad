// The event history: loaded once (a damaged file set aside), one entry in front per event, saved whole.
#include "NotificationService/EventHistory.h"

#include "Concurrency/Sleep.h"
#include "Concurrency/TaskHandle.h"
#include "core/Coder.h"

namespace qv::notifications {

using concurrency::Async;

HistoryEntry HistoryEntry::from(const domain::DomainEvent& event) {
  HistoryEntry entry{event.id.rawValue, domain::discriminator(event.kind),
                     event.occurredAt,  domain::objectKey(event.subject),
                     event.subjectName, std::nullopt};
  if (const auto* finished = std::get_if<domain::EventKindCase::commandFinished>(&event.kind)) {
    entry.exitCode = finished->exitCode;
  } else if (const auto* crashed = std::get_if<domain::EventKindCase::managedProcessCrashed>(&event.kind)) {
    entry.exitCode = crashed->exit.code;
  }
  return entry;
}

std::shared_ptr<EventHistory> EventHistory::make(const concurrency::Executor& executor,
                                                 std::shared_ptr<JsonDocumentFile> file, Duration saveInterval,
                                                 Sleep sleep) {
  if (!sleep)
    sleep = [](Duration span, concurrency::CancelToken token) { return concurrency::sleepFor(span, token); };
  return concurrency::makeActor<EventHistory>(executor, std::move(file), saveInterval, std::move(sleep));
}

EventHistory::EventHistory(concurrency::Badge<EventHistory>, const concurrency::Executor& executor,
                           std::shared_ptr<JsonDocumentFile> file, Duration saveInterval, Sleep sleep)
    : Actor(executor), file_(std::move(file)), saveInterval_(saveInterval), sleep_(std::move(sleep)) {}

Async<void> EventHistory::record(domain::DomainEvent event) {
  return onStrand(&EventHistory::recordOnStrand, std::move(event));
}
// Posted to the strand, so it runs before any operation asked for after it.
void EventHistory::recordInOrder(domain::DomainEvent event) {
  auto body = [self = shared_from_this(), event = std::move(event)](concurrency::CancelToken) mutable -> Async<void> {
    co_await self->recordOnStrand(std::move(event));
  };
  (void)concurrency::spawn(strand(), std::move(body));
}
Async<std::vector<HistoryEntry>> EventHistory::allEntries() {
  return onStrand(&EventHistory::entriesOnStrand);
}
Async<void> EventHistory::flush() { return onStrand(&EventHistory::flushOnStrand); }

// Every caller waits for the one first read, so no record is placed before the stored entries.
Async<void> EventHistory::loadOnStrand() {
  const bool first = co_await loading_.begin();
  if (!first) co_return;
  auto text = co_await file_->read();
  if (text) {
    auto decoded = qv::decodeText<std::vector<HistoryEntry>>(*text, qv::CodingContext::seconds());
    if (decoded) {
      entries_ = std::move(*decoded);
      if (entries_.size() > capacity) entries_.resize(capacity);
    } else {
      co_await file_->setDamagedAside();
    }
  }
  loading_.finish();
}

Async<void> EventHistory::recordOnStrand(domain::DomainEvent event) {
  if (domain::discriminator(event.kind) == domain::EventKindDiscriminator::approvalResolved) co_return;
  co_await loadOnStrand();
  entries_.insert(entries_.begin(), HistoryEntry::from(event));
  if (entries_.size() > capacity) entries_.resize(capacity);
  unsaved_ = true;
  if (scheduledSave_) co_return;
  auto body = [history = weak_from_this(), interval = saveInterval_, sleep = sleep_](concurrency::CancelToken token) {
    return saveLater(history, interval, sleep, token);
  };
  scheduledSave_ = concurrency::spawn(generalExecutor(), std::move(body));
}

// The save runs on the strand like any operation; the wait before it holds the history weakly.
Async<void> EventHistory::saveLater(std::weak_ptr<EventHistory> history, Duration interval, Sleep sleep,
                                    concurrency::CancelToken token) {
  const bool waited = co_await sleep(interval, token);
  if (!waited || token.stop_requested()) co_return;
  if (auto alive = history.lock()) co_await alive->flush();
}

// Hands the entries to the file once per change; a save still waiting is no longer needed. While an
// earlier save is being written, the entries are handed again, which returns once that write is done too.
Async<void> EventHistory::flushOnStrand() {
  if (scheduledSave_) {
    scheduledSave_->cancel();
    scheduledSave_.reset();
  }
  if (!unsaved_ && savesInFlight_ == 0) co_return;
  unsaved_ = false;
  auto text = qv::encodeText(entries_, qv::CodingContext::seconds());
  if (!text) co_return;
  ++savesInFlight_;
  co_await file_->write(std::move(*text));
  --savesInFlight_;
}

Async<std::vector<HistoryEntry>> EventHistory::entriesOnStrand() {
  co_await loadOnStrand();
  co_return entries_;
}

}  // namespace qv::notifications
