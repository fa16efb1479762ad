// The security audit log and its file and in-memory storages.
#include "SecurityKit/SecurityAuditLog.h"

#include <algorithm>
#include <cerrno>

#include "core/Text.h"
#include "core/Coder.h"
#include "core/Error.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::security {
namespace {

std::expected<std::string, AuditStorageFailure> line(const SecurityEvent& event) {
  auto text = qv::encodeText(event, qv::CodingContext::seconds());
  if (!text) return std::unexpected(AuditStorageFailure{AuditStorageFailure::Kind::encodingFailed, 0});
  text->push_back('\n');
  return std::move(*text);
}

template <class T>
std::vector<T> lastOf(const std::vector<T>& items, std::int64_t limit) {
  if (limit <= 0) return {};
  const auto count = std::min<std::size_t>(items.size(), static_cast<std::size_t>(limit));
  return std::vector<T>(items.end() - static_cast<std::ptrdiff_t>(count), items.end());
}

}  // namespace

std::vector<SecurityEvent> FileAuditStorage::parse(std::string_view text) {
  std::vector<SecurityEvent> events;
  for (const auto line : qv::text::nonEmptyLines(text))
    if (auto event = qv::decodeText<SecurityEvent>(line, qv::CodingContext::seconds())) events.push_back(std::move(*event));
  return events;
}

std::vector<SecurityEvent> FileAuditStorage::readAll() const {
  const auto text = platform::posix::readWholeFile(location_);
  if (!text) return {};
  return parse(*text);
}

std::expected<void, AuditStorageFailure> FileAuditStorage::ensureFolder() const {
  if (const auto made = platform::ensurePrivateDirectory(location_.parent_path()); !made)
    return std::unexpected(AuditStorageFailure{AuditStorageFailure::Kind::folderUnavailable, made.error().code});
  return {};
}

std::expected<void, AuditStorageFailure> FileAuditStorage::append(const SecurityEvent& event) {
  const auto bytes = QV_TRY(line(event));
  std::lock_guard lock(mutex_);
  QV_TRY_VOID(ensureFolder());
  if (const auto appended = platform::appendOrCreateFile(location_, bytes, 0600); !appended)
    return std::unexpected(AuditStorageFailure{AuditStorageFailure::Kind::writeFailed, appended.error().code});
  return {};
}

std::vector<SecurityEvent> FileAuditStorage::load(std::int64_t limit) {
  std::lock_guard lock(mutex_);
  return lastOf(readAll(), limit);
}

std::expected<void, AuditStorageFailure> FileAuditStorage::trim(std::int64_t keeping) {
  std::lock_guard lock(mutex_);
  const auto events = readAll();
  if (keeping >= static_cast<std::int64_t>(events.size())) return {};
  std::string buffer;
  for (const auto& event : lastOf(events, keeping)) {
    buffer += QV_TRY(line(event));
  }
  QV_TRY_VOID(ensureFolder());
  if (const auto written = platform::writeFileAtomically(location_, std::string_view(buffer), 0600); !written)
    return std::unexpected(AuditStorageFailure{AuditStorageFailure::Kind::writeFailed, written.error().code});
  return {};
}

std::expected<void, AuditStorageFailure> InMemoryAuditStorage::append(const SecurityEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
  return {};
}

std::vector<SecurityEvent> InMemoryAuditStorage::load(std::int64_t limit) {
  std::lock_guard lock(mutex_);
  return lastOf(events_, limit);
}

std::expected<void, AuditStorageFailure> InMemoryAuditStorage::trim(std::int64_t keeping) {
  std::lock_guard lock(mutex_);
  events_ = lastOf(events_, std::max<std::int64_t>(keeping, 0));
  return {};
}

std::vector<SecurityEvent> InMemoryAuditStorage::all() const {
  std::lock_guard lock(mutex_);
  return events_;
}

SecurityAuditLog::SecurityAuditLog(std::shared_ptr<AuditStorage> storage, std::int64_t capacity,
                                   std::shared_ptr<SecurityEventObserving> observer, WallClock now)
    : storage_(std::move(storage)), capacity_(capacity), observer_(std::move(observer)), now_(std::move(now)) {
  QV_PRECONDITION(capacity_ > 0);
}

SecurityAuditLog::Result SecurityAuditLog::store(SecurityEvent event) {
  event.id = qv::Uuid::random();
  event.occurredAt = now_();
  std::lock_guard lock(mutex_);
  QV_TRY_VOID(storage_->append(event));
  if (observer_) observer_->observed(event);
  ++appendsSinceTrim_;
  const auto threshold = std::max<std::int64_t>(capacity_ / 10, 1);
  if (appendsSinceTrim_ < threshold) return {};
  QV_TRY_VOID(storage_->trim(capacity_));
  appendsSinceTrim_ = 0;
  return {};
}

SecurityAuditLog::Result SecurityAuditLog::record(SecurityEvent::Kind kind, SecurityEvent::Outcome outcome,
                                                  std::optional<DeviceID> device,
                                                  std::optional<qv::Bytes> fingerprintDigest) {
  SecurityEvent event;
  event.kind = kind;
  event.outcome = outcome;
  event.deviceID = std::move(device);
  event.fingerprintDigest = std::move(fingerprintDigest);
  return store(std::move(event));
}

SecurityAuditLog::Result SecurityAuditLog::recordEndpointsChange(const domain::RendezvousEndpoints& before,
                                                                 const domain::RendezvousEndpoints& after,
                                                                 std::optional<DeviceID> device) {
  SecurityEvent event;
  event.kind = SecurityEvent::Kind::rendezvousEndpointsChanged;
  event.deviceID = std::move(device);
  event.endpointsBefore = RendezvousEndpointsDigest::of(before);
  event.endpointsAfter = RendezvousEndpointsDigest::of(after);
  return store(std::move(event));
}

SecurityAuditLog::Result SecurityAuditLog::recordAbilityChange(std::string_view ability, bool enabled) {
  SecurityEvent event;
  event.kind = enabled ? SecurityEvent::Kind::abilityEnabled : SecurityEvent::Kind::abilityDisabled;
  event.ability = std::string(ability);
  return store(std::move(event));
}

SecurityAuditLog::Result SecurityAuditLog::recordDatabaseConnection(SecurityEvent::Kind kind, std::string_view name) {
  QV_PRECONDITION(kind == SecurityEvent::Kind::databaseConnectionSaved ||
                  kind == SecurityEvent::Kind::databaseConnectionRemoved ||
                  kind == SecurityEvent::Kind::databaseChangesAllowed ||
                  kind == SecurityEvent::Kind::databaseChangesForbidden);
  SecurityEvent event;
  event.kind = kind;
  event.subject = std::string(name);
  return store(std::move(event));
}

SecurityAuditLog::Result SecurityAuditLog::recordRefusal(const DeviceID& device,
                                                         std::optional<std::int64_t> repeats) {
  SecurityEvent event;
  event.kind = SecurityEvent::Kind::authenticationFailed;
  event.outcome = SecurityEvent::Outcome::denied;
  event.deviceID = device;
  if (repeats) event.subject = std::to_string(*repeats) + " more refused connections";
  return store(std::move(event));
}

SecurityAuditLog::Result SecurityAuditLog::recordLocationRequirementChange(bool enabled) {
  SecurityEvent event;
  event.kind = enabled ? SecurityEvent::Kind::locationRequirementEnabled : SecurityEvent::Kind::locationRequirementDisabled;
  return store(std::move(event));
}

std::vector<SecurityEvent> SecurityAuditLog::recentEvents(std::int64_t limit) { return storage_->load(limit); }

}  // namespace qv::security
