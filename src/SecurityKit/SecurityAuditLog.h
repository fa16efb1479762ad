// The security audit log: stamps events, stores them, tells the activity journal and keeps the trail bounded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SecurityKit/SecurityEvent.h"
#include "SecurityKit/WallClock.h"
#include "core/Enum.h"
#include "core/Error.h"

namespace qv::security {

// An audit write that failed; reading never fails.
struct AuditStorageFailure {
  QV_NESTED_ENUM(Kind, encodingFailed, folderUnavailable, writeFailed)
  Kind kind = Kind::writeFailed;
  // The system's error number where there is one.
  int systemError = 0;
  friend bool operator==(const AuditStorageFailure&, const AuditStorageFailure&) = default;
};
qv::ErrorInfo errorInfo(const AuditStorageFailure& failure);

class AuditStorage {
 public:
  virtual ~AuditStorage() = default;
  virtual std::expected<void, AuditStorageFailure> append(const SecurityEvent& event) = 0;
  // The last `limit` events, oldest first; none for a limit below 1.
  virtual std::vector<SecurityEvent> load(std::int64_t limit) = 0;
  // Keeps only the last `keeping` events.
  virtual std::expected<void, AuditStorageFailure> trim(std::int64_t keeping) = 0;
};

// The trail as "security-log.jsonl": one event's JSON per line, dates as seconds since 1970. Lines are
// appended without reading the file; lines that do not decode are skipped and dropped at the next trim.
class FileAuditStorage final : public AuditStorage {
 public:
  explicit FileAuditStorage(std::filesystem::path location) : location_(std::move(location)) {}

  static constexpr std::string_view fileName = "security-log.jsonl";

  std::expected<void, AuditStorageFailure> append(const SecurityEvent& event) override;
  std::vector<SecurityEvent> load(std::int64_t limit) override;
  std::expected<void, AuditStorageFailure> trim(std::int64_t keeping) override;

  // The events of a trail's text, skipping lines that do not decode.
  static std::vector<SecurityEvent> parse(std::string_view text);

 private:
  std::vector<SecurityEvent> readAll() const;
  std::expected<void, AuditStorageFailure> ensureFolder() const;

  std::mutex mutex_;
  std::filesystem::path location_;
};

class InMemoryAuditStorage final : public AuditStorage {
 public:
  std::expected<void, AuditStorageFailure> append(const SecurityEvent& event) override;
  std::vector<SecurityEvent> load(std::int64_t limit) override;
  std::expected<void, AuditStorageFailure> trim(std::int64_t keeping) override;
  std::vector<SecurityEvent> all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SecurityEvent> events_;
};

// Told of every event that was stored (the activity journal). Must not block for long.
class SecurityEventObserving {
 public:
  virtual ~SecurityEventObserving() = default;
  virtual void observed(const SecurityEvent& event) = 0;
};

class SecurityAuditLog {
 public:
  using Result = std::expected<void, AuditStorageFailure>;

  // `capacity` is positive; the trail is trimmed to it every capacity/10 appends (at least every append).
  SecurityAuditLog(std::shared_ptr<AuditStorage> storage, std::int64_t capacity,
                   std::shared_ptr<SecurityEventObserving> observer, WallClock now);

  static constexpr std::int64_t agentCapacity = 5000;

  Result record(SecurityEvent::Kind kind, SecurityEvent::Outcome outcome, std::optional<DeviceID> device = std::nullopt,
                std::optional<qv::Bytes> fingerprintDigest = std::nullopt);
  Result recordEndpointsChange(const domain::RendezvousEndpoints& before, const domain::RendezvousEndpoints& after,
                               std::optional<DeviceID> device = std::nullopt);
  Result recordAbilityChange(std::string_view ability, bool enabled);
  // `kind` is one of the four database-connection kinds.
  Result recordDatabaseConnection(SecurityEvent::Kind kind, std::string_view name);
  Result recordLocationRequirementChange(bool enabled);
  // A refused connection of `device`, or with `repeats` the count of further refusals folded into one line.
  Result recordRefusal(const DeviceID& device, std::optional<std::int64_t> repeats = std::nullopt);
  std::vector<SecurityEvent> recentEvents(std::int64_t limit);

 private:
  Result store(SecurityEvent event);

  std::shared_ptr<AuditStorage> storage_;
  std::int64_t capacity_;
  std::shared_ptr<SecurityEventObserving> observer_;
  WallClock now_;
  std::mutex mutex_;
  std::int64_t appendsSinceTrim_ = 0;
};

}  // namespace qv::security
