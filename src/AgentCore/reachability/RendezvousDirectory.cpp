// The checks of each change, and the commit: storage first, then memory, audit and subscribers.
#include "AgentCore/reachability/RendezvousDirectory.h"

#include "SecurityKit/SecurityAuditLog.h"
#include "core/Text.h"

namespace qv::agent {

namespace error = rendezvous_directory_error;
using domain::RendezvousEndpoint;
using domain::RendezvousEndpoints;

namespace {

std::optional<std::string> trimmedOrAbsent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = qv::text::trimSpaces(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool sameAddress(const RendezvousEndpoint& a, const RendezvousEndpoint& b) {
  return a.port == b.port && qv::text::lower(a.host) == qv::text::lower(b.host);
}

std::optional<RendezvousDirectoryError> defectOf(const RendezvousEndpoint& endpoint) {
  if (const auto defect = endpoint.defect()) return error::MalformedEntry{*defect};
  return std::nullopt;
}

}  // namespace

RendezvousEndpoint RendezvousDirectory::normalized(RendezvousEndpoint endpoint) {
  endpoint.host = qv::text::trimSpaces(endpoint.host);
  endpoint.name = trimmedOrAbsent(endpoint.name);
  endpoint.region = trimmedOrAbsent(endpoint.region);
  if (endpoint.region) endpoint.region = qv::text::upper(*endpoint.region);
  for (auto& alternate : endpoint.alternates) alternate.host = qv::text::trimSpaces(alternate.host);
  return endpoint;
}

void RendezvousDirectory::loadIfNeeded(const Lock&) {
  if (isLoaded_) return;
  endpoints_ = storage_->load();
  isLoaded_ = true;
}

RendezvousEndpoints RendezvousDirectory::current() {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  return endpoints_;
}

concurrency::AsyncStream<RendezvousEndpoints> RendezvousDirectory::changes() {
  auto [stream, continuation] = concurrency::AsyncStream<RendezvousEndpoints>::makeStream();
  Lock lock(mutex_);
  const auto id = nextSubscriber_++;
  // The stream's end forgets its subscriber; it holds the directory only weakly.
  continuation.onTermination([weak = weak_from_this(), id](concurrency::StreamTermination) {
    if (auto directory = weak.lock()) {
      std::lock_guard dropping(directory->mutex_);
      directory->subscribers_.erase(id);
    }
  });
  subscribers_.emplace(id, std::move(continuation));
  return std::move(stream);
}

RendezvousDirectory::Result<void> RendezvousDirectory::add(RendezvousEndpoint endpoint) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  auto candidate = normalized(std::move(endpoint));
  if (auto defect = defectOf(candidate)) return std::unexpected(*defect);
  for (const auto& existing : endpoints_.entries)
    if (sameAddress(existing, candidate)) return std::unexpected(error::DuplicateEntry{existing.host, existing.port});
  auto next = endpoints_;
  next.entries.push_back(std::move(candidate));
  return commit(lock, std::move(next));
}

std::optional<std::int64_t> RendezvousDirectory::locate(const Lock&, std::int64_t index,
                                                        const std::optional<RendezvousEntryAddress>& expected) const {
  const auto count = static_cast<std::int64_t>(endpoints_.entries.size());
  const auto at = [this](std::int64_t position) {
    return RendezvousEntryAddress::of(endpoints_.entries[static_cast<std::size_t>(position)]);
  };
  if (index >= 0 && index < count && (!expected || at(index) == *expected)) return index;
  if (!expected) return std::nullopt;
  for (std::int64_t position = 0; position < count; ++position) {
    if (at(position) == *expected) return position;
  }
  return std::nullopt;
}

RendezvousDirectory::Result<void> RendezvousDirectory::remove(std::int64_t index,
                                                              const std::optional<RendezvousEntryAddress>& expected) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  const auto found = locate(lock, index, expected);
  if (!found) return std::unexpected(error::IndexOutOfRange{});
  auto next = endpoints_;
  next.entries.erase(next.entries.begin() + *found);
  return commit(lock, std::move(next));
}

RendezvousDirectory::Result<void> RendezvousDirectory::relabel(std::int64_t index,
                                                               const std::optional<RendezvousEntryAddress>& expected,
                                                               std::optional<std::string> name,
                                                               std::optional<std::string> region) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  const auto found = locate(lock, index, expected);
  if (!found) return std::unexpected(error::IndexOutOfRange{});
  auto entry = endpoints_.entries[static_cast<std::size_t>(*found)];
  entry.name = std::move(name);
  entry.region = std::move(region);
  entry = normalized(std::move(entry));
  if (auto defect = defectOf(entry)) return std::unexpected(*defect);
  auto next = endpoints_;
  next.entries[static_cast<std::size_t>(*found)] = std::move(entry);
  return commit(lock, std::move(next));
}

RendezvousDirectory::Result<void> RendezvousDirectory::move(std::int64_t from,
                                                            const std::optional<RendezvousEntryAddress>& expected,
                                                            std::int64_t to) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  const auto count = static_cast<std::int64_t>(endpoints_.entries.size());
  // The destination counts positions of the list as the owner saw it: a shifted entry is not moved.
  if (locate(lock, from, expected) != from || to < 0 || to > count) return std::unexpected(error::IndexOutOfRange{});
  auto next = endpoints_;
  auto entry = std::move(next.entries[static_cast<std::size_t>(from)]);
  next.entries.erase(next.entries.begin() + from);
  if (from < to) --to;
  next.entries.insert(next.entries.begin() + to, std::move(entry));
  return commit(lock, std::move(next));
}

RendezvousDirectory::Result<void> RendezvousDirectory::replaceAll(RendezvousEndpoints endpoints) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  for (auto& entry : endpoints.entries) entry = normalized(std::move(entry));
  for (const auto& entry : endpoints.entries)
    if (auto defect = defectOf(entry)) return std::unexpected(*defect);
  for (std::size_t later = 1; later < endpoints.entries.size(); ++later)
    for (std::size_t earlier = 0; earlier < later; ++earlier)
      if (sameAddress(endpoints.entries[earlier], endpoints.entries[later]))
        return std::unexpected(error::DuplicateEntry{endpoints.entries[later].host, endpoints.entries[later].port});
  return commit(lock, std::move(endpoints));
}

RendezvousDirectory::Result<void> RendezvousDirectory::commit(const Lock&, RendezvousEndpoints endpoints) {
  if (endpoints == endpoints_) return {};
  if (auto saved = storage_->save(endpoints); !saved) return std::unexpected(saved.error());
  auto before = std::exchange(endpoints_, std::move(endpoints));
  // An audit that cannot be written does not undo the change.
  if (auditLog_) (void)auditLog_->recordEndpointsChange(before, endpoints_);
  // Yielded under the lock, so every subscriber sees the lists in commit order.
  for (const auto& [id, subscriber] : subscribers_) subscriber.yield(endpoints_);
  return {};
}

}  // namespace qv::agent
