// Where the diagnostic log keeps its events: day files on disk, or memory for tests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Diagnostics/DiagnosticEnvironment.h"
#include "Diagnostics/DiagnosticEvent.h"
#include "core/Time.h"

namespace date {
class time_zone;
}

namespace qv::diagnostics {

// The storage of the diagnostic log. Calls block (file I/O), so the log makes them on a blocking
// executor; implementations serialise them with a lock of their own.
class DiagnosticStorage {
 public:
  virtual ~DiagnosticStorage() = default;
  virtual std::expected<void, std::error_code> append(const DiagnosticEvent& event) = 0;
  // The newest events, newest first, at most `limit` of them.
  virtual std::expected<std::vector<DiagnosticEvent>, std::error_code> recent(std::int64_t limit) = 0;
  // Drops what is older than `days` days and keeps the total within `bytes`, as the store defines it.
  virtual std::expected<void, std::error_code> enforce(std::int64_t days, std::int64_t bytes) = 0;
};

class InMemoryDiagnosticStorage final : public DiagnosticStorage {
 public:
  static constexpr std::size_t maximumEvents = 10000;

  explicit InMemoryDiagnosticStorage(const Clock& clock = SystemClock::shared()) : clock_(clock) {}

  std::expected<void, std::error_code> append(const DiagnosticEvent& event) override;
  std::expected<std::vector<DiagnosticEvent>, std::error_code> recent(std::int64_t limit) override;
  // Fixed-length days; then at most `maximumEvents` are kept. `bytes` is not used.
  std::expected<void, std::error_code> enforce(std::int64_t days, std::int64_t bytes) override;
  // Every held event, oldest first.
  std::vector<DiagnosticEvent> events() const;

 private:
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<DiagnosticEvent> events_;
};

// One pair of files per calendar day in one folder: "<yyyy-MM-dd>.jsonl", the record that is read
// back, and "<yyyy-MM-dd>.log", text for people, headed once per store by the environment. Files
// are owner-only (0600) in an owner-only folder (0700); an existing day file is only ever appended
// to, never replaced.
class FileDiagnosticStorage final : public DiagnosticStorage {
 public:
  // `timeZone` names the zone whose calendar days the files follow (an IANA name; empty for the
  // local zone, and an unknown name falls back to it).
  FileDiagnosticStorage(std::filesystem::path directory, std::optional<DiagnosticEnvironment> environment,
                        std::string_view timeZone = {}, const Clock& clock = SystemClock::shared());

  std::expected<void, std::error_code> append(const DiagnosticEvent& event) override;
  std::expected<std::vector<DiagnosticEvent>, std::error_code> recent(std::int64_t limit) override;
  // Days before the day `days` calendar days back are deleted; then, while the total size is above
  // `bytes`, the oldest day goes, but never the newest one. Failures are ignored.
  std::expected<void, std::error_code> enforce(std::int64_t days, std::int64_t bytes) override;

  const std::filesystem::path& directory() const { return directory_; }
  // The day stems present, oldest first.
  std::vector<std::string> dayNames() const;
  void removeDay(std::string_view day) const;
  std::uint64_t daySize(std::string_view day) const;
  // The events of one JSON-lines file in file order; lines that do not decode are skipped.
  std::vector<DiagnosticEvent> readEvents(const std::filesystem::path& file) const;
  // The day stem of a time in the store's zone.
  std::string dayStem(Timestamp time) const;

 private:
  std::filesystem::path directory_;
  std::optional<DiagnosticEnvironment> environment_;
  // None for the local zone.
  const date::time_zone* timeZone_;
  const Clock& clock_;
  std::mutex mutex_;
  bool didWriteHeader_ = false;
};

}  // namespace qv::diagnostics
