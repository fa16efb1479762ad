// Where the access journal keeps finished records: one JSON-lines file per day, or memory for tests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "AgentCore/journal/AccessRecord.h"
#include "core/Time.h"
#include "domain/Calendar.h"

namespace qv::agent {

// The retention limits of the stored journal.
struct AccessJournalLimits {
  // Day files older than this many calendar days before today go.
  std::int64_t days = 30;
  // Bound on the total size of all day files.
  std::int64_t bytes = 500 * 1024 * 1024;
  friend bool operator==(const AccessJournalLimits&, const AccessJournalLimits&) = default;
};

// The journal's storage. Calls block (file I/O), so the journal makes them on a blocking executor;
// implementations serialise them with a lock of their own.
class AccessJournalStorage {
 public:
  virtual ~AccessJournalStorage() = default;
  virtual std::expected<void, std::error_code> append(const AccessRecord& record) = 0;
  // The newest records the query matches, newest first, at most its limit.
  virtual std::expected<std::vector<AccessRecord>, std::error_code> records(const AccessQuery& query) = 0;
  // The highest sequence number stored; 0 when nothing is.
  virtual std::expected<std::uint64_t, std::error_code> lastSequence() = 0;
  virtual std::expected<void, std::error_code> enforce(const AccessJournalLimits& limits) = 0;
};

// One file per calendar day of the records' first occurrence, "<yyyy-MM-dd>.jsonl", one record per line
// with dates as seconds since 1970. Each line is added with a single write to a descriptor opened for
// appending, so a crash leaves at most a torn last line, which readers skip. Only files whose names are
// day names count; the folder is created, owner-only, by the first append.
class FileAccessJournalStorage final : public AccessJournalStorage {
 public:
  // Bound on the lines of one day file: a device that sends varied requests all day fills one day's
  // file, not the disk; later records of that day are dropped.
  static constexpr std::int64_t defaultLinesPerDay = 200'000;

  // `calendar` is the zone whose days name the files; a day file takes at most `linesPerDay` records.
  FileAccessJournalStorage(std::filesystem::path directory, domain::Calendar calendar,
                           const Clock& clock = SystemClock::shared(),
                           std::int64_t linesPerDay = defaultLinesPerDay);

  std::expected<void, std::error_code> append(const AccessRecord& record) override;
  // Reads day files newest first and stops at the limit.
  std::expected<std::vector<AccessRecord>, std::error_code> records(const AccessQuery& query) override;
  // The last record of each day file is its highest (lines are appended in sequence order), but a record
  // that carries a device's own earlier date lands in an older file; so every file's tail is read.
  std::expected<std::uint64_t, std::error_code> lastSequence() override;
  // Days before the day `days` calendar days back are deleted; then, while the total size is above
  // `bytes`, the oldest day goes, but never the newest. Failures are ignored.
  std::expected<void, std::error_code> enforce(const AccessJournalLimits& limits) override;

  const std::filesystem::path& location() const { return directory_; }
  // The day names present ("2025-03-07"), oldest first.
  std::vector<std::string> dayNames() const;
  // The records of one day file in file order; lines that do not decode are skipped.
  std::vector<AccessRecord> readRecords(const std::string& day) const;
  // The day file a record is written to.
  std::filesystem::path fileFor(Timestamp occurredAt) const;

 private:
  std::filesystem::path dayFile(const std::string& day) const;

  std::filesystem::path directory_;
  domain::Calendar calendar_;
  const Clock& clock_;
  std::int64_t linesPerDay_;
  std::mutex mutex_;
  // Lines of the day files appended to since the start, counted once from the file.
  std::map<std::filesystem::path, std::int64_t> lineCounts_;
};

class InMemoryAccessJournalStorage final : public AccessJournalStorage {
 public:
  static constexpr std::size_t maximumRecords = 10000;

  explicit InMemoryAccessJournalStorage(const Clock& clock = SystemClock::shared()) : clock_(clock) {}

  std::expected<void, std::error_code> append(const AccessRecord& record) override;
  std::expected<std::vector<AccessRecord>, std::error_code> records(const AccessQuery& query) override;
  std::expected<std::uint64_t, std::error_code> lastSequence() override;
  // Fixed-length days, then at most `maximumRecords`; `bytes` is not used.
  std::expected<void, std::error_code> enforce(const AccessJournalLimits& limits) override;
  // Every held record in append order.
  std::vector<AccessRecord> snapshot() const;

 private:
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<AccessRecord> records_;
};

}  // namespace qv::agent
