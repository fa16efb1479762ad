// The owner's saved PostgreSQL and MySQL connections as the settings show them: the saved entries, the
// servers found on this computer that are not saved yet, and the one failure text the list shows. Every
// change goes to the store (the password to the secret store), then closes the server service's idle
// sessions of that connection, then is audited, then the lists are read again. Also the connection check.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Concurrency/Actor.h"
#include "DatabaseService/servers/DatabaseConnectionStore.h"
#include "DatabaseService/servers/DatabaseSuggestions.h"
#include "DatabaseService/servers/ServerDatabases.h"
#include "SecurityKit/SecurityEvent.h"
#include "domain/ResourceDatabase.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}
namespace qv::preview {
class ListeningSocketsReading;
}
namespace qv::security {
class SecurityAuditLog;
}

namespace qv::app {

namespace DatabaseProbeOutcomeCase {
struct succeeded {
  databases::ServerDatabases::Probe probe;
  friend bool operator==(const succeeded&, const succeeded&) = default;
};
// A text ready to show.
struct failed {
  std::string text;
  friend bool operator==(const failed&, const failed&) = default;
};
}  // namespace DatabaseProbeOutcomeCase
using DatabaseProbeOutcome = std::variant<DatabaseProbeOutcomeCase::succeeded, DatabaseProbeOutcomeCase::failed>;

// A found connection as the list shows it; its password stays in the model until an editor asks for it.
struct FoundDatabaseConnection {
  std::string id;
  databases::DatabaseSuggestion::Origin origin;
  databases::DatabaseConnectionEntry draft;
  bool hasPassword = false;
  friend bool operator==(const FoundDatabaseConnection&, const FoundDatabaseConnection&) = default;
};

struct DatabaseConnectionsView {
  std::vector<databases::DatabaseConnectionEntry> entries;
  std::vector<FoundDatabaseConnection> suggestions;
  std::optional<std::string> failure;
  friend bool operator==(const DatabaseConnectionsView&, const DatabaseConnectionsView&) = default;
};

class DatabaseConnectionsModel final : public concurrency::Actor,
                                       public std::enable_shared_from_this<DatabaseConnectionsModel> {
 public:
  static constexpr std::string_view unreadableText =
      "The list of database connections could not be read; it is left untouched.";
  static constexpr std::string_view unavailableText = "Database connections are unavailable.";

  struct Parts {
    // Both none when the store could not be opened; the service exists only over an opened store.
    std::shared_ptr<databases::DatabaseConnectionStore> store;
    std::shared_ptr<databases::ServerDatabases> servers;
    std::shared_ptr<security::SecurityAuditLog> auditLog;
    // The shared folders' display names and roots; never fails.
    std::function<concurrency::Async<std::vector<databases::DatabaseSuggestions::WorkspaceRoot>>()> workspaceRoots;
    // The listening sockets of this computer's processes, leaving the agent's own out; none: the system's.
    std::shared_ptr<const preview::ListeningSocketsReading> sockets;
    // The store, the secret store, the audit log and the suggestion search block.
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
  };

  static std::shared_ptr<DatabaseConnectionsModel> make(const concurrency::Executor& executor, Parts parts);
  DatabaseConnectionsModel(concurrency::Badge<DatabaseConnectionsModel>, const concurrency::Executor& executor,
                           Parts parts);

  bool hasStore() const { return parts_.store != nullptr; }
  concurrency::Async<DatabaseConnectionsView> view();
  // Told of every change of the view, on the model's strand.
  void listen(std::function<void(const DatabaseConnectionsView&)> listener);

  concurrency::Async<void> reload();
  // Password: none keeps the stored one, empty removes it, any other text replaces it. True when saved.
  concurrency::Async<bool> save(databases::DatabaseConnectionEntry entry, std::optional<std::string> password);
  concurrency::Async<void> setAllowsChanges(bool allowed, domain::DatabaseConnectionID connection);
  concurrency::Async<void> remove(domain::DatabaseConnectionID connection);
  // Password: the given one when present (an empty one too), else the stored one, else none.
  concurrency::Async<DatabaseProbeOutcome> probe(databases::DatabaseConnectionEntry entry,
                                                 std::optional<std::string> password);
  // Whether the secret store holds a password for the connection; false when it cannot be read.
  concurrency::Async<bool> hasStoredPassword(domain::DatabaseConnectionID connection);
  // The password a found connection carried, by its id in the last search.
  concurrency::Async<std::optional<std::string>> foundPassword(std::string suggestion);

  static std::string storeFailureText(const databases::DatabaseConnectionStoreFailure& failure);
  static std::string probeFailureText(const domain::DatabaseError& error);

 private:
  DatabaseConnectionsView currentView() const { return view_; }
  void listenOnStrand(std::function<void(const DatabaseConnectionsView&)> listener);
  concurrency::Async<void> reloadOnStrand();
  concurrency::Async<bool> saveOnStrand(databases::DatabaseConnectionEntry entry, std::optional<std::string> password);
  concurrency::Async<void> setAllowsChangesOnStrand(bool allowed, domain::DatabaseConnectionID connection);
  concurrency::Async<void> removeOnStrand(domain::DatabaseConnectionID connection);
  concurrency::Async<DatabaseProbeOutcome> probeOnStrand(databases::DatabaseConnectionEntry entry,
                                                         std::optional<std::string> password);
  concurrency::Async<bool> hasStoredPasswordOnStrand(domain::DatabaseConnectionID connection);
  std::optional<std::string> foundPasswordOnStrand(std::string suggestion) const;
  concurrency::Async<void> audit(security::SecurityEvent::Kind kind, std::string name);
  // Stores the view and tells the listeners when it changed.
  void change(const std::function<void(DatabaseConnectionsView&)>& edit);

  Parts parts_;
  DatabaseConnectionsView view_;
  // The passwords found connections carried, by suggestion id.
  std::vector<std::pair<std::string, std::string>> foundPasswords_;
  std::vector<std::function<void(const DatabaseConnectionsView&)>> listeners_;
};

}  // namespace qv::app
