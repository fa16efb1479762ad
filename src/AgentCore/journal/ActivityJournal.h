// The activity journal: the short feed of connections, pairings, revocations and ended sessions that
// paired devices read and follow.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "AgentCore/AccessRecording.h"
#include "Concurrency/OperationTurns.h"
#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/BroadcastStream.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "WireProtocol/AgentJournalMessages.h"
#include "core/Record.h"
#include "core/Time.h"
#include "domain/Identifiers.h"

namespace qv::agent {

struct ActivityEntry {
  // 1 for the first entry of an empty journal, then one above the highest ever stored.
  std::uint64_t sequence = 0;
  qv::Timestamp occurredAt{};
  wire::AgentJournalEvent event = wire::AgentJournalEvent::deviceConnected;
  // For people: a device name, a session title.
  std::optional<std::string> subject;
  // The device that caused it; never sent to devices.
  std::optional<DeviceID> causedBy;

  wire::AgentJournalEntryDTO dto() const {
    return wire::AgentJournalEntryDTO::make(sequence, occurredAt, event, subject);
  }

  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};
QV_RECORD(ActivityEntry, sequence, occurredAt, event, subject, causedBy)

// What a storage holds: its readable entries, oldest first, and the highest sequence number it shows,
// which an entry that no longer reads (one written by a newer agent, say) may still carry.
struct StoredActivity {
  std::vector<ActivityEntry> entries;
  std::uint64_t highestSequence = 0;
};

// The journal's storage. Calls block, so the journal makes them on a blocking executor.
class ActivityJournalStorage {
 public:
  virtual ~ActivityJournalStorage() = default;
  virtual std::expected<StoredActivity, std::error_code> load() = 0;
  virtual std::expected<void, std::error_code> save(const std::vector<ActivityEntry>& entries) = 0;
};

// One JSON array of entries, oldest first, dates as seconds since 1970, written whole and atomically. A
// damaged file gives up only what cannot be read: an entry that does not decode is skipped, and a file
// cut short still yields every entry before the cut. Before the first save over a damaged file, that
// file is moved aside to `damagedName`, so nothing unread is overwritten.
class FileActivityJournalStorage final : public ActivityJournalStorage {
 public:
  static constexpr std::string_view fileName = "activity-journal.json";
  static constexpr std::string_view damagedName = "activity-journal.damaged.json";

  explicit FileActivityJournalStorage(std::filesystem::path location) : location_(std::move(location)) {}

  // Never fails: a missing or unreadable file gives the entries that could be read, perhaps none.
  std::expected<StoredActivity, std::error_code> load() override;
  std::expected<void, std::error_code> save(const std::vector<ActivityEntry>& entries) override;

  const std::filesystem::path& location() const { return location_; }
  // The entries of a stored text, and whether the text held anything else.
  struct Reading {
    StoredActivity stored;
    bool isDamaged = false;
  };
  static Reading read(std::string_view text);

 private:
  std::mutex mutex_;
  std::filesystem::path location_;
  bool isDamaged_ = false;
};

class InMemoryActivityJournalStorage final : public ActivityJournalStorage {
 public:
  std::expected<StoredActivity, std::error_code> load() override;
  std::expected<void, std::error_code> save(const std::vector<ActivityEntry>& entries) override;

 private:
  std::mutex mutex_;
  std::vector<ActivityEntry> entries_;
};

// Keeps the newest `limit` entries, numbers them so that a device can ask for what came after the last
// one it saw, and hands every new entry to live subscribers. Loads its storage at its first operation;
// a failed save is dropped while the entry stays in memory and is still delivered.
class ActivityJournal final : public security::SecurityEventObserving,
                              public concurrency::Actor,
                              public std::enable_shared_from_this<ActivityJournal> {
 public:
  using Storage = ActivityJournalStorage;
  // Undelivered entries each subscription keeps before dropping its oldest.
  static constexpr std::int64_t subscriberBuffer = 8;

  // `limit` is at least 1. Storage calls block, so they run on `blocking`.
  static std::shared_ptr<ActivityJournal> make(const concurrency::Executor& executor, std::shared_ptr<Storage> storage,
                                               std::int64_t limit, DeviceNaming naming, const Clock& clock,
                                               std::shared_ptr<concurrency::BlockingIOExecutor> blocking);
  ActivityJournal(concurrency::Badge<ActivityJournal>, const concurrency::Executor& executor, std::shared_ptr<Storage> storage,
                  std::int64_t limit, DeviceNaming naming, const Clock& clock,
                  std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

  concurrency::Async<ActivityEntry> append(wire::AgentJournalEvent event, std::optional<std::string> subject,
                                           std::optional<DeviceID> causedBy);
  // Oldest first: the entries after `after` (none counts as 0) not caused by `excluding`, at most
  // `limit` and never more than the journal keeps.
  concurrency::Async<std::vector<ActivityEntry>> entries(std::optional<std::uint64_t> after,
                                                         std::optional<DeviceID> excluding, std::int64_t limit);
  // Every entry appended from now on that `excluding` did not cause, until the consumer drops the stream.
  // Callable from any thread.
  concurrency::AsyncStream<ActivityEntry> updates(std::optional<DeviceID> excluding);
  concurrency::Async<std::int64_t> count();
  concurrency::Async<void> loadIfNeeded();

  // A stored security event: a completed pairing, a revocation, a departure, a failed authentication or
  // an accepted delegation becomes an entry named after its device, caused by nobody.
  concurrency::Async<void> record(security::SecurityEvent event);
  // The security audit log's hand-over: queues record(event) and returns at once.
  void observed(const security::SecurityEvent& event) override;
  // The entry a security event becomes, if any.
  static std::optional<wire::AgentJournalEvent> journalEvent(const security::SecurityEvent& event);

 private:
  // These run on the strand and take the turn first.
  concurrency::Async<ActivityEntry> appendOnStrand(wire::AgentJournalEvent event, std::optional<std::string> subject,
                                                   std::optional<DeviceID> causedBy);
  concurrency::Async<std::vector<ActivityEntry>> entriesOnStrand(std::optional<std::uint64_t> after,
                                                                 std::optional<DeviceID> excluding,
                                                                 std::int64_t limit);
  concurrency::Async<std::int64_t> countOnStrand();
  concurrency::Async<void> loadOnStrand();
  concurrency::Async<void> recordOnStrand(security::SecurityEvent event);

  // These run on the strand while holding the turn.
  concurrency::Async<void> load();
  concurrency::Async<ActivityEntry> add(wire::AgentJournalEvent event, std::optional<std::string> subject,
                                        std::optional<DeviceID> causedBy);

  std::shared_ptr<Storage> storage_;
  std::int64_t limit_;
  DeviceNaming naming_;
  const Clock& clock_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  std::shared_ptr<concurrency::BroadcastStream<ActivityEntry>> updates_;
  // Touched only on the strand.
  concurrency::OperationTurns turns_;
  std::vector<ActivityEntry> entries_;
  std::uint64_t lastSequence_ = 0;
  bool isLoaded_ = false;
};

}  // namespace qv::agent
