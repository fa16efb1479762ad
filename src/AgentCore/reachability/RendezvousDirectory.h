// The owner's ordered list of rendezvous nodes: every change normalised, validated and checked for
// duplicates, written through the storage, audited, and handed to subscribers in commit order. Calls
// block on the storage: run them on a blocking executor. They take turns, so no change loses another.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "AgentCore/reachability/RendezvousStorage.h"
#include "Concurrency/AsyncStream.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::security {
class SecurityAuditLog;
}

namespace qv::agent {

namespace rendezvous_directory_error {
struct MalformedEntry {
  domain::RendezvousEndpoint::Defect defect = domain::RendezvousEndpoint::Defect::emptyHost;
  friend bool operator==(const MalformedEntry&, const MalformedEntry&) = default;
};
// Another entry has this host (letter case aside) and port.
struct DuplicateEntry {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const DuplicateEntry&, const DuplicateEntry&) = default;
};
struct IndexOutOfRange {
  friend bool operator==(const IndexOutOfRange&, const IndexOutOfRange&) = default;
};
}  // namespace rendezvous_directory_error

// The entry an edit means, beside its position. When an earlier edit shifted the list, the edit finds the
// entry where it stands now; when the list no longer holds it, the edit is refused as IndexOutOfRange
// rather than applied to whichever entry took its place.
struct RendezvousEntryAddress {
  std::string host;
  std::uint16_t port = 0;
  static RendezvousEntryAddress of(const domain::RendezvousEndpoint& endpoint) { return {endpoint.host, endpoint.port}; }
  friend bool operator==(const RendezvousEntryAddress&, const RendezvousEntryAddress&) = default;
};

using RendezvousDirectoryError =
    std::variant<rendezvous_directory_error::MalformedEntry, rendezvous_directory_error::DuplicateEntry,
                 rendezvous_directory_error::IndexOutOfRange, RendezvousStorageFailure>;

class RendezvousDirectory : public std::enable_shared_from_this<RendezvousDirectory> {
 public:
  template <class T>
  using Result = std::expected<T, RendezvousDirectoryError>;

  // Without an audit log changes are not audited.
  RendezvousDirectory(std::shared_ptr<RendezvousStorage> storage, std::shared_ptr<security::SecurityAuditLog> auditLog)
      : storage_(std::move(storage)), auditLog_(std::move(auditLog)) {}

  domain::RendezvousEndpoints current();
  // Every list committed from now on, in commit order; nothing is dropped. Does not load the list.
  concurrency::AsyncStream<domain::RendezvousEndpoints> changes();

  Result<void> add(domain::RendezvousEndpoint endpoint);
  Result<void> remove(std::int64_t index) { return remove(index, std::nullopt); }
  Result<void> remove(std::int64_t index, const std::optional<RendezvousEntryAddress>& expected);
  // Absent texts clear the fields; host, port, roles, fingerprint and alternates stay.
  Result<void> relabel(std::int64_t index, std::optional<std::string> name, std::optional<std::string> region) {
    return relabel(index, std::nullopt, std::move(name), std::move(region));
  }
  Result<void> relabel(std::int64_t index, const std::optional<RendezvousEntryAddress>& expected,
                       std::optional<std::string> name, std::optional<std::string> region);
  // `to` counts positions in the list before the removal, 0 to the entry count. With an expected entry
  // the move is refused unless `from` still holds it.
  Result<void> move(std::int64_t from, std::int64_t to) { return move(from, std::nullopt, to); }
  Result<void> move(std::int64_t from, const std::optional<RendezvousEntryAddress>& expected, std::int64_t to);
  Result<void> replaceAll(domain::RendezvousEndpoints endpoints);

  // Trimmed host, name, region and alternate hosts (tabs and Unicode space separators); a blank name or
  // region is absent and the region upper-cased.
  static domain::RendezvousEndpoint normalized(domain::RendezvousEndpoint endpoint);

 private:
  using Lock = std::unique_lock<std::mutex>;
  void loadIfNeeded(const Lock&);
  // The position of the expected entry: `index` when it holds it (or any entry, without one), else where
  // the list holds it now; none when it is not in the list.
  std::optional<std::int64_t> locate(const Lock&, std::int64_t index,
                                     const std::optional<RendezvousEntryAddress>& expected) const;
  Result<void> commit(const Lock&, domain::RendezvousEndpoints endpoints);

  std::mutex mutex_;
  std::shared_ptr<RendezvousStorage> storage_;
  std::shared_ptr<security::SecurityAuditLog> auditLog_;
  domain::RendezvousEndpoints endpoints_;
  bool isLoaded_ = false;
  std::uint64_t nextSubscriber_ = 0;
  std::map<std::uint64_t, concurrency::AsyncStream<domain::RendezvousEndpoints>::Continuation> subscribers_;
};

}  // namespace qv::agent
