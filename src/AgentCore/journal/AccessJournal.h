// The access journal: numbers what devices did, folds repeats, writes finished records to its storage
// and answers the owner's queries.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "AgentCore/journal/AccessJournalStorage.h"
#include "AgentCore/AccessRecording.h"
#include "Concurrency/OperationTurns.h"
#include "Concurrency/Actor.h"
#include "Concurrency/BlockingIOExecutor.h"

namespace qv::agent {

// Keeps the newest record pending in memory: a repeat of it within the window only counts up, and the
// record is written when a different one arrives, at flush() (after each disconnection and at stop) or
// when the journal is switched off. Failures are never reported: a failed write loses that record.
class AccessJournal final : public AccessRecording,
                            public concurrency::Actor,
                            public std::enable_shared_from_this<AccessJournal> {
 public:
  using Storage = AccessJournalStorage;
  using Limits = AccessJournalLimits;
  // Successful appends between two retention runs.
  static constexpr std::int64_t appendsPerEnforce = 200;
  // A text a device supplied (its name, a path, a detail) is kept to this many bytes, cut on a
  // character boundary.
  static constexpr std::size_t deviceTextLimit = 1024;
  // How far back a device may date what it reports.
  static constexpr std::chrono::seconds claimedDateReach{2'592'000};

  // Storage calls block, so they run on `blocking`. `window` is the folding window.
  static std::shared_ptr<AccessJournal> make(const concurrency::Executor& executor, std::shared_ptr<Storage> storage,
                                             Limits limits, bool isEnabled, DeviceNaming naming,
                                             std::chrono::seconds window, const Clock& clock,
                                             std::shared_ptr<concurrency::BlockingIOExecutor> blocking);
  AccessJournal(concurrency::Badge<AccessJournal>, const concurrency::Executor& executor, std::shared_ptr<Storage> storage, Limits limits,
                bool isEnabled, DeviceNaming naming, std::chrono::seconds window, const Clock& clock,
                std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

  using AccessRecording::record;
  concurrency::Async<void> record(MessageType operation, std::optional<DeviceID> device, AccessOutcome outcome,
                                  std::optional<AccessSubject> subject, AccessProvenance provenance,
                                  std::optional<Timestamp> at) override;
  // Writes the pending record, if any.
  concurrency::Async<void> flush();
  // Switching on records "journal turned on"; switching off writes "journal turned off" as the last record.
  concurrency::Async<void> setEnabled(bool on);
  concurrency::Async<bool> isEnabled();
  // Newest first, the pending record included, at most the query's limit. A switched-off journal still
  // answers with what it stored.
  concurrency::Async<std::vector<AccessRecord>> query(AccessQuery query);

  // A reported date held within the last `claimedDateReach` and never after `now`.
  static Timestamp clamp(Timestamp date, Timestamp now);
  // The text cut to `deviceTextLimit` bytes.
  static void shorten(std::string& text);

 private:
  struct Entry {
    MessageType operation;
    std::optional<DeviceID> device;
    AccessOutcome outcome;
    std::optional<AccessSubject> subject;
    AccessProvenance provenance;
    std::optional<Timestamp> at;
  };

  // These run on the strand and take the turn first.
  concurrency::Async<void> recordOnStrand(Entry entry);
  concurrency::Async<void> flushOnStrand();
  concurrency::Async<void> setEnabledOnStrand(bool on);
  bool isEnabledOnStrand() const { return isEnabled_; }
  concurrency::Async<std::vector<AccessRecord>> queryOnStrand(AccessQuery query);

  // These run on the strand while holding the turn.
  concurrency::Async<void> loadIfNeeded();
  concurrency::Async<void> take(Entry entry);
  concurrency::Async<void> writePending();

  std::shared_ptr<Storage> storage_;
  Limits limits_;
  DeviceNaming naming_;
  std::chrono::seconds window_;
  const Clock& clock_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  // Touched only on the strand.
  concurrency::OperationTurns turns_;
  std::optional<AccessRecord> pending_;
  std::uint64_t sequence_ = 0;
  bool isLoaded_ = false;
  bool isEnabled_;
  std::int64_t appendsSinceEnforce_ = 0;
};

}  // namespace qv::agent
