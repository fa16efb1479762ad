// The last 200 published events, newest first, in "event-history.json".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Actor.h"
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

class EventHistory final : public concurrency::Actor, public std::enable_shared_from_this<EventHistory> {
 public:
  static constexpr std::size_t capacity = 200;

  static std::shared_ptr<EventHistory> make(const concurrency::Executor& executor,
                                            std::shared_ptr<JsonDocumentFile> file);
  EventHistory(concurrency::Badge<EventHistory>, const concurrency::Executor& executor,
               std::shared_ptr<JsonDocumentFile> file);

  // Approval outcomes are never remembered.
  concurrency::Async<void> record(domain::DomainEvent event);
  concurrency::Async<std::vector<HistoryEntry>> allEntries();

 private:
  concurrency::Async<void> loadOnStrand();
  concurrency::Async<void> recordOnStrand(domain::DomainEvent event);
  concurrency::Async<std::vector<HistoryEntry>> entriesOnStrand();

  std::shared_ptr<JsonDocumentFile> file_;
  std::vector<HistoryEntry> entries_;
  detail::LoadOnce loading_;
};

}  // namespace qv::notifications
