// The event history: loaded once (a damaged file set aside), one entry in front per event, saved whole.
#include "NotificationService/EventHistory.h"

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
                                                 std::shared_ptr<JsonDocumentFile> file) {
  return concurrency::makeActor<EventHistory>(executor, std::move(file));
}

EventHistory::EventHistory(concurrency::Badge<EventHistory>, const concurrency::Executor& executor,
                           std::shared_ptr<JsonDocumentFile> file)
    : Actor(executor), file_(std::move(file)) {}

Async<void> EventHistory::record(domain::DomainEvent event) {
  return onStrand(&EventHistory::recordOnStrand, std::move(event));
}
Async<std::vector<HistoryEntry>> EventHistory::allEntries() {
  return onStrand(&EventHistory::entriesOnStrand);
}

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
  auto text = qv::encodeText(entries_, qv::CodingContext::seconds());
  if (text) co_await file_->write(std::move(*text));
}

Async<std::vector<HistoryEntry>> EventHistory::entriesOnStrand() {
  co_await loadOnStrand();
  co_return entries_;
}

}  // namespace qv::notifications
