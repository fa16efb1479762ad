// The access journal actor.
#include "AgentCore/journal/AccessJournal.h"

#include <algorithm>
#include <limits>

namespace qv::agent {

using concurrency::Async;

Async<void> AccessRecording::record(MessageType operation, std::optional<DeviceID> device, AccessOutcome outcome,
                                    std::optional<AccessSubject> subject) {
  co_await record(operation, std::move(device), std::move(outcome), std::move(subject), AccessProvenance::observed,
                  std::nullopt);
}

std::shared_ptr<AccessJournal> AccessJournal::make(const concurrency::Executor& executor,
                                                   std::shared_ptr<Storage> storage, Limits limits, bool isEnabled,
                                                   DeviceNaming naming, std::chrono::seconds window,
                                                   const Clock& clock,
                                                   std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  return concurrency::makeActor<AccessJournal>(executor, std::move(storage), limits, isEnabled, std::move(naming),
                                               window, clock, std::move(blocking));
}

AccessJournal::AccessJournal(concurrency::Badge<AccessJournal>, const concurrency::Executor& executor,
                             std::shared_ptr<Storage> storage, Limits limits, bool isEnabled, DeviceNaming naming,
                             std::chrono::seconds window, const Clock& clock,
                             std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : Actor(executor),
      storage_(std::move(storage)),
      limits_(limits),
      naming_(std::move(naming)),
      window_(window),
      clock_(clock),
      blocking_(std::move(blocking)),
      isEnabled_(isEnabled) {}

Timestamp AccessJournal::clamp(Timestamp date, Timestamp now) {
  return std::min(std::max(date, saturatingAdd(now, -claimedDateReach)), now);
}

Async<void> AccessJournal::record(MessageType operation, std::optional<DeviceID> device, AccessOutcome outcome,
                                  std::optional<AccessSubject> subject, AccessProvenance provenance,
                                  std::optional<Timestamp> at) {
  return onStrand(&AccessJournal::recordOnStrand,
                  Entry{operation, std::move(device), std::move(outcome), std::move(subject), provenance, at});
}

Async<void> AccessJournal::flush() { return onStrand(&AccessJournal::flushOnStrand); }

Async<void> AccessJournal::setEnabled(bool on) { return onStrand(&AccessJournal::setEnabledOnStrand, on); }

Async<bool> AccessJournal::isEnabled() { return onStrand(&AccessJournal::isEnabledOnStrand); }

Async<std::vector<AccessRecord>> AccessJournal::query(AccessQuery query) {
  return onStrand(&AccessJournal::queryOnStrand, std::move(query));
}

Async<void> AccessJournal::recordOnStrand(Entry entry) {
  auto turn = co_await turns_.take();
  co_await take(std::move(entry));
}

Async<void> AccessJournal::flushOnStrand() {
  auto turn = co_await turns_.take();
  co_await writePending();
}

Async<void> AccessJournal::setEnabledOnStrand(bool on) {
  auto turn = co_await turns_.take();
  if (on == isEnabled_) co_return;
  if (on) {
    isEnabled_ = true;
    co_await take(Entry{JournalMessageType::journalTurnedOn, std::nullopt, AccessOutcomeCase::succeeded{},
                        std::nullopt, AccessProvenance::observed, std::nullopt});
    co_return;
  }
  co_await take(Entry{JournalMessageType::journalTurnedOff, std::nullopt, AccessOutcomeCase::succeeded{},
                      std::nullopt, AccessProvenance::observed, std::nullopt});
  co_await writePending();
  isEnabled_ = false;
}

Async<std::vector<AccessRecord>> AccessJournal::queryOnStrand(AccessQuery query) {
  auto turn = co_await turns_.take();
  co_await loadIfNeeded();
  std::vector<AccessRecord> result;
  if (query.limit <= 0) co_return result;
  if (pending_ && query.matches(*pending_)) result.push_back(*pending_);
  auto read = [storage = storage_, query] { return storage->records(query); };
  auto stored = co_await blocking_->run(std::move(read));
  if (stored && *stored)
    for (auto& record : **stored) {
      if (static_cast<std::int64_t>(result.size()) >= query.limit) break;
      result.push_back(std::move(record));
    }
  co_return result;
}

// On the strand, holding the turn.
Async<void> AccessJournal::loadIfNeeded() {
  if (isLoaded_) co_return;
  isLoaded_ = true;
  auto read = [storage = storage_] { return storage->lastSequence(); };
  auto last = co_await blocking_->run(std::move(read));
  sequence_ = last && *last ? **last : 0;
}

void AccessJournal::shorten(std::string& text) {
  if (text.size() <= deviceTextLimit) return;
  std::size_t end = deviceTextLimit;
  // Back onto the start of a character, so the kept part stays UTF-8.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// On the strand, holding the turn.
Async<void> AccessJournal::take(Entry entry) {
  if (!isEnabled_) co_return;
  co_await loadIfNeeded();
  const Timestamp now = clock_.now();
  const Timestamp when = entry.at ? clamp(*entry.at, now) : now;
  std::optional<std::string> deviceName;
  if (entry.device && naming_) deviceName = co_await naming_(*entry.device);
  if (entry.subject && entry.subject->isEmpty()) entry.subject.reset();
  // A device decides how long these are; the journal keeps a bounded part of each.
  if (deviceName) shorten(*deviceName);
  if (entry.subject) {
    for (auto* text : {&entry.subject->workspace, &entry.subject->path, &entry.subject->detail,
                       &entry.subject->kind, &entry.subject->reference})
      if (*text) shorten(**text);
  }
  AccessRecord candidate{0,
                         when,
                         when,
                         std::move(entry.device),
                         std::move(deviceName),
                         entry.operation,
                         std::move(entry.outcome),
                         std::move(entry.subject),
                         1,
                         entry.provenance};
  // A negative gap (the clock went back) counts as within the window.
  if (pending_ && !entry.at && candidate.coalesces(*pending_) && now - pending_->lastOccurredAt <= window_) {
    if (pending_->repeats < std::numeric_limits<std::int64_t>::max()) ++pending_->repeats;
    pending_->lastOccurredAt = now;
    co_return;
  }
  co_await writePending();
  candidate.sequence = ++sequence_;
  pending_ = std::move(candidate);
}

// On the strand, holding the turn.
Async<void> AccessJournal::writePending() {
  if (!pending_) co_return;
  auto record = std::move(*pending_);
  pending_.reset();
  auto append = [storage = storage_, record = std::move(record)] { return storage->append(record); };
  auto appended = co_await blocking_->run(std::move(append));
  if (!appended || !*appended) co_return;
  if (++appendsSinceEnforce_ < appendsPerEnforce) co_return;
  appendsSinceEnforce_ = 0;
  auto enforce = [storage = storage_, limits = limits_] { return storage->enforce(limits); };
  co_await blocking_->run(std::move(enforce));
}

}  // namespace qv::agent
