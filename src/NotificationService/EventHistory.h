// The last 200 published events, newest first, in "event-history.json".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/TaskHandle.h"
#include "NotificationService/JsonDocumentFile.h"
#include "NotificationService/detail/LoadOnce.h"
#include "core/Record.h"
#include "core/Uuid.h"
#include "domain/DomainEvent.h"

namespace qv::notifications {

struct HistoryEntry {
  qv::Uuid id;
  domain::EventKindDiscriminator kind = domain::EventKindDiscriminator::unknown;
  qv::Timestamp occurredAt{};
  std::optional<std::string> subjectKey;
  std::optional<std::string> subjectName;
  // A finished command's status, or a crashed process's when it has one.
  std::optional<std::int32_t> exitCode;

  static HistoryEntry from(const domain::DomainEvent& event);

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};
QV_RECORD(HistoryEntry, id, kind, occurredAt, subjectKey, subjectName, exitCode)

// Records change the entries in memory at once; the file follows one save interval later with every
// record made meanwhile, so publishing never waits for the disk. flush() writes what is unsaved at once
// (the agent's stop calls it); a crash loses at most the records of the last interval.
class EventHistory final : public concurrency::Actor, public std::enable_shared_from_this<EventHistory> {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // Waits the span; false when the token stopped the wait.
  using Sleep = std::function<concurrency::Async<bool>(Duration, concurrency::CancelToken)>;

  static constexpr std::size_t capacity = 200;
  static constexpr std::chrono::seconds defaultSaveInterval{1};

  // `sleep` defaults to the monotonic clock's.
  static std::shared_ptr<EventHistory> make(const concurrency::Executor& executor,
                                            std::shared_ptr<JsonDocumentFile> file,
                                            Duration saveInterval = defaultSaveInterval, Sleep sleep = {});
  EventHistory(concurrency::Badge<EventHistory>, const concurrency::Executor& executor,
               std::shared_ptr<JsonDocumentFile> file, Duration saveInterval, Sleep sleep);

  // Approval outcomes are never remembered.
  concurrency::Async<void> record(domain::DomainEvent event);
  // Queues the record on the strand and returns at once, so a publisher need not wait for it: whatever is
  // asked of the history after this call sees the event.
  void recordInOrder(domain::DomainEvent event);
  concurrency::Async<std::vector<HistoryEntry>> allEntries();
  // Returns once every record made so far is in the file.
  concurrency::Async<void> flush();

 private:
  static concurrency::Async<void> saveLater(std::weak_ptr<EventHistory> history, Duration interval, Sleep sleep,
                                            concurrency::CancelToken token);

  concurrency::Async<void> loadOnStrand();
  concurrency::Async<void> recordOnStrand(domain::DomainEvent event);
  concurrency::Async<std::vector<HistoryEntry>> entriesOnStrand();
  concurrency::Async<void> flushOnStrand();

  std::shared_ptr<JsonDocumentFile> file_;
  Duration saveInterval_;
  Sleep sleep_;
  std::vector<HistoryEntry> entries_;
  detail::LoadOnce loading_;
  // Records not yet handed to the file, and the save that will write them.
  bool unsaved_ = false;
  int savesInFlight_ = 0;
  std::optional<concurrency::TaskHandle> scheduledSave_;
};

}  // namespace qv::notifications
