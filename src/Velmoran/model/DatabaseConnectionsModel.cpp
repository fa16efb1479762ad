// The saved and found server connections, their changes in order, and the connection check.
#include "Velmoran/model/DatabaseConnectionsModel.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>

#include "AgentCore/databases/DatabaseSuggestionSources.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "PreviewService/ListeningSockets.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "core/Enum.h"

namespace qv::app {

using concurrency::Async;
namespace StoreFailure = databases::DatabaseConnectionStoreFailureCase;
namespace Failure = domain::DatabaseErrorCase;

namespace {

std::optional<qv::SecretBytes> secret(const std::optional<std::string>& password) {
  if (!password) return std::nullopt;
  return qv::SecretBytes::fromText(*password);
}

std::string text(const qv::SecretBytes& secret) {
  const auto bytes = secret.reveal();
  return std::string(bytes.begin(), bytes.end());
}

// The case names in the order of domain::DatabaseError.
constexpr std::array<std::string_view, 23> databaseErrorNames = {
    "notFound",          "outsideWorkspace", "workspaceUnavailable", "unsupportedSource",    "notADatabase",
    "busy",              "unreadable",       "objectNotFound",       "columnNotFound",       "rejected",
    "failed",            "timedOut",         "connectionNotFound",   "connectionFailed",     "authenticationFailed",
    "tlsFailed",         "changesNotAllowed", "rowTooLarge",         "readOnly",             "valueChanged",
    "rowNotFound",       "editRejected",     "exportNotAllowed"};
static_assert(std::variant_size_v<domain::DatabaseError> == databaseErrorNames.size());

// The case name and, for a case with a payload, the payload with its label in parentheses.
std::string plainForm(const domain::DatabaseError& error) {
  const std::string name(databaseErrorNames[error.index()]);
  return std::visit(
      [&name](const auto& value) -> std::string {
        if constexpr (requires { value.message; }) {
          return fmt::format("{}(message: \"{}\")", name, value.message);
        } else if constexpr (requires { value.name; }) {
          return fmt::format("{}(name: \"{}\")", name, value.name);
        } else if constexpr (requires { value.code; }) {
          return fmt::format("{}(code: {})", name, value.code);
        } else if constexpr (requires { value.reason; }) {
          return fmt::format("{}(reason: {})", name, qv::rawValue(value.reason));
        } else if constexpr (requires { value.limit.count(); }) {
          return fmt::format("{}(limit: {})", name, value.limit.count());
        } else if constexpr (requires { value.limit; }) {
          return fmt::format("{}(limit: {})", name, value.limit);
        } else if constexpr (requires { value.current; }) {
          return name + "(current: \u2026)";
        } else {
          return name;
        }
      },
      error);
}

}  // namespace

std::shared_ptr<DatabaseConnectionsModel> DatabaseConnectionsModel::make(const concurrency::Executor& executor,
                                                                         Parts parts) {
  return concurrency::makeActor<DatabaseConnectionsModel>(executor, std::move(parts));
}

DatabaseConnectionsModel::DatabaseConnectionsModel(concurrency::Badge<DatabaseConnectionsModel>,
                                                   const concurrency::Executor& executor, Parts parts)
    : Actor(executor), parts_(std::move(parts)) {
  if (!parts_.sockets) parts_.sockets = std::make_shared<preview::SystemListeningSockets>(::getpid());
  if (!parts_.store) view_.failure = std::string(unreadableText);
}

std::string DatabaseConnectionsModel::storeFailureText(const databases::DatabaseConnectionStoreFailure& failure) {
  if (const auto* keychain = std::get_if<StoreFailure::keychain>(&failure)) {
    return fmt::format("The password could not be stored in this computer's secret store ({}).", keychain->status);
  }
  if (std::holds_alternative<StoreFailure::writeFailed>(failure)) {
    return "The connection could not be saved: the data folder is not writable.";
  }
  return std::string(unreadableText);
}

std::string DatabaseConnectionsModel::probeFailureText(const domain::DatabaseError& error) {
  if (std::holds_alternative<Failure::timedOut>(error)) return "The server did not answer in time.";
  if (const auto* failed = std::get_if<Failure::connectionFailed>(&error)) {
    return "The server can't be reached: " + failed->message;
  }
  if (const auto* failed = std::get_if<Failure::authenticationFailed>(&error)) return "Sign-in failed: " + failed->message;
  if (const auto* failed = std::get_if<Failure::tlsFailed>(&error)) return "TLS failed: " + failed->message;
  return "The check failed: " + plainForm(error);
}

Async<DatabaseConnectionsView> DatabaseConnectionsModel::view() {
  return onStrand(&DatabaseConnectionsModel::currentView);
}

void DatabaseConnectionsModel::listen(std::function<void(const DatabaseConnectionsView&)> listener) {
  enqueueOnStrand(&DatabaseConnectionsModel::listenOnStrand, std::move(listener));
}

void DatabaseConnectionsModel::listenOnStrand(std::function<void(const DatabaseConnectionsView&)> listener) {
  listeners_.push_back(std::move(listener));
}

void DatabaseConnectionsModel::change(const std::function<void(DatabaseConnectionsView&)>& edit) {
  auto next = view_;
  edit(next);
  if (next == view_) return;
  view_ = std::move(next);
  for (const auto& listener : listeners_) listener(view_);
}

Async<void> DatabaseConnectionsModel::reload() { return onStrand(&DatabaseConnectionsModel::reloadOnStrand); }

Async<void> DatabaseConnectionsModel::reloadOnStrand() {
  auto store = parts_.store;
  if (!store) co_return;
  auto listing = [store] { return store->list(); };
  auto entries = co_await parts_.blocking->run(std::move(listing));
  if (!entries) co_return;
  change([&](DatabaseConnectionsView& view) { view.entries = *entries; });
  std::vector<databases::DatabaseSuggestions::WorkspaceRoot> roots;
  if (parts_.workspaceRoots) roots = co_await parts_.workspaceRoots();
  auto search = [roots = std::move(roots), saved = *entries, sockets = parts_.sockets] {
    return agent::DatabaseSuggestionSources::suggestions(roots, saved, *sockets);
  };
  auto found = co_await parts_.blocking->run(std::move(search));
  if (!found) co_return;
  std::vector<FoundDatabaseConnection> shown;
  foundPasswords_.clear();
  for (const auto& suggestion : *found) {
    shown.push_back({suggestion.id(), suggestion.origin, suggestion.draft, suggestion.password.has_value()});
    if (suggestion.password) foundPasswords_.emplace_back(suggestion.id(), text(*suggestion.password));
  }
  change([&](DatabaseConnectionsView& view) { view.suggestions = std::move(shown); });
}

Async<void> DatabaseConnectionsModel::audit(security::SecurityEvent::Kind kind, std::string name) {
  auto log = parts_.auditLog;
  if (!log) co_return;
  // Whether the log took the event does not change what the owner did.
  auto record = [log, kind, name = std::move(name)] { (void)log->recordDatabaseConnection(kind, name); };
  (void)co_await parts_.blocking->run(std::move(record));
}

Async<bool> DatabaseConnectionsModel::save(databases::DatabaseConnectionEntry entry, std::optional<std::string> password) {
  return onStrand(&DatabaseConnectionsModel::saveOnStrand, std::move(entry), std::move(password));
}

Async<bool> DatabaseConnectionsModel::saveOnStrand(databases::DatabaseConnectionEntry entry,
                                                   std::optional<std::string> password) {
  auto store = parts_.store;
  if (!store) co_return false;
  struct Saved {
    std::optional<databases::DatabaseConnectionEntry> previous;
    std::expected<void, databases::DatabaseConnectionStoreFailure> outcome;
  };
  auto write = [store, entry, password = std::move(password)] {
    Saved saved{store->entry(entry.id), {}};
    saved.outcome = store->save(entry, secret(password));
    return saved;
  };
  auto saved = co_await parts_.blocking->run(std::move(write));
  if (!saved) co_return false;
  if (!saved->outcome) {
    const auto failure = storeFailureText(saved->outcome.error());
    change([&](DatabaseConnectionsView& view) { view.failure = failure; });
    co_return false;
  }
  change([](DatabaseConnectionsView& view) { view.failure.reset(); });
  if (auto servers = parts_.servers) {
    const std::optional<domain::DatabaseConnectionID> connection = entry.id;
    co_await servers->closeIdleSessions(connection);
  }
  co_await audit(security::SecurityEvent::Kind::databaseConnectionSaved, entry.name);
  const bool permissionChanged = saved->previous ? saved->previous->allowsChanges != entry.allowsChanges
                                                 : entry.allowsChanges;
  if (permissionChanged) {
    co_await audit(entry.allowsChanges ? security::SecurityEvent::Kind::databaseChangesAllowed
                                       : security::SecurityEvent::Kind::databaseChangesForbidden,
                   entry.name);
  }
  co_await reloadOnStrand();
  co_return true;
}

Async<void> DatabaseConnectionsModel::setAllowsChanges(bool allowed, domain::DatabaseConnectionID connection) {
  return onStrand(&DatabaseConnectionsModel::setAllowsChangesOnStrand, allowed, std::move(connection));
}

Async<void> DatabaseConnectionsModel::setAllowsChangesOnStrand(bool allowed, domain::DatabaseConnectionID connection) {
  auto store = parts_.store;
  if (!store) co_return;
  auto read = [store, connection] { return store->entry(connection); };
  auto stored = co_await parts_.blocking->run(std::move(read));
  if (!stored || !*stored || (*stored)->allowsChanges == allowed) co_return;
  auto entry = **stored;
  entry.allowsChanges = allowed;
  (void)co_await saveOnStrand(std::move(entry), std::nullopt);
}

Async<void> DatabaseConnectionsModel::remove(domain::DatabaseConnectionID connection) {
  return onStrand(&DatabaseConnectionsModel::removeOnStrand, std::move(connection));
}

Async<void> DatabaseConnectionsModel::removeOnStrand(domain::DatabaseConnectionID connection) {
  auto store = parts_.store;
  if (!store) co_return;
  struct Removed {
    std::optional<databases::DatabaseConnectionEntry> entry;
    std::expected<void, databases::DatabaseConnectionStoreFailure> outcome;
  };
  auto erase = [store, connection] {
    Removed removed{store->entry(connection), {}};
    if (removed.entry) removed.outcome = store->remove(connection);
    return removed;
  };
  auto removed = co_await parts_.blocking->run(std::move(erase));
  if (!removed || !removed->entry) co_return;
  if (!removed->outcome) {
    const auto failure = storeFailureText(removed->outcome.error());
    change([&](DatabaseConnectionsView& view) { view.failure = failure; });
    co_return;
  }
  if (auto servers = parts_.servers) {
    const std::optional<domain::DatabaseConnectionID> closing = connection;
    co_await servers->closeIdleSessions(closing);
  }
  co_await audit(security::SecurityEvent::Kind::databaseConnectionRemoved, removed->entry->name);
  co_await reloadOnStrand();
}

Async<DatabaseProbeOutcome> DatabaseConnectionsModel::probe(databases::DatabaseConnectionEntry entry,
                                                            std::optional<std::string> password) {
  return onStrand(&DatabaseConnectionsModel::probeOnStrand, std::move(entry), std::move(password));
}

Async<DatabaseProbeOutcome> DatabaseConnectionsModel::probeOnStrand(databases::DatabaseConnectionEntry entry,
                                                                    std::optional<std::string> password) {
  auto servers = parts_.servers;
  if (!servers) co_return DatabaseProbeOutcomeCase::failed{std::string(unavailableText)};
  std::optional<qv::SecretBytes> chosen = secret(password);
  if (!chosen && parts_.store) {
    auto read = [store = parts_.store, id = entry.id]() -> std::optional<std::string> {
      auto stored = store->password(id);
      if (!stored || !*stored) return std::nullopt;
      return text(**stored);
    };
    // A password that cannot be read counts as none.
    auto stored = co_await parts_.blocking->run(std::move(read));
    if (stored && *stored) chosen = qv::SecretBytes::fromText(**stored);
  }
  auto probed = co_await servers->probe(std::move(entry), std::move(chosen));
  if (!probed) co_return DatabaseProbeOutcomeCase::failed{probeFailureText(probed.error())};
  co_return DatabaseProbeOutcomeCase::succeeded{*probed};
}

Async<bool> DatabaseConnectionsModel::hasStoredPassword(domain::DatabaseConnectionID connection) {
  return onStrand(&DatabaseConnectionsModel::hasStoredPasswordOnStrand, std::move(connection));
}

Async<bool> DatabaseConnectionsModel::hasStoredPasswordOnStrand(domain::DatabaseConnectionID connection) {
  auto store = parts_.store;
  if (!store) co_return false;
  auto read = [store, connection] {
    auto stored = store->password(connection);
    return stored && stored->has_value();
  };
  auto found = co_await parts_.blocking->run(std::move(read));
  co_return found && *found;
}

Async<std::optional<std::string>> DatabaseConnectionsModel::foundPassword(std::string suggestion) {
  return onStrand(&DatabaseConnectionsModel::foundPasswordOnStrand, std::move(suggestion));
}

std::optional<std::string> DatabaseConnectionsModel::foundPasswordOnStrand(std::string suggestion) const {
  for (const auto& [id, password] : foundPasswords_) {
    if (id == suggestion) return password;
  }
  return std::nullopt;
}

}  // namespace qv::app
