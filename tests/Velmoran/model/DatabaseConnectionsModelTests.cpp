// The database connections model over a real connection store and audit log: what each change records,
// which failure text stays, the inert model without a store, and the check without a server.
#include <gtest/gtest.h>

#include <atomic>

#include "Concurrency/BlockingIOExecutor.h"
#include "PreviewService/ListeningSockets.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "Velmoran/model/DatabaseConnectionsModel.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::app {
namespace {

using Kind = security::SecurityEvent::Kind;

// Passwords in memory; every call fails with -25300 while `failing` is set.
class MemorySecrets final : public databases::DatabaseSecretStoring {
 public:
  std::expected<std::optional<qv::SecretBytes>, databases::DatabaseSecretFailure> password(
      const domain::DatabaseConnectionID& connection) const override {
    std::lock_guard lock(mutex);
    if (failing) return std::unexpected(databases::DatabaseSecretFailure{-25300});
    auto found = stored.find(connection.rawValue.text());
    if (found == stored.end()) return std::optional<qv::SecretBytes>();
    return std::optional<qv::SecretBytes>(qv::SecretBytes::fromText(found->second));
  }
  std::expected<void, databases::DatabaseSecretFailure> setPassword(const qv::SecretBytes& password,
                                                                    const domain::DatabaseConnectionID& connection) override {
    std::lock_guard lock(mutex);
    if (failing) return std::unexpected(databases::DatabaseSecretFailure{-25300});
    stored[connection.rawValue.text()] = std::string(password.reveal().begin(), password.reveal().end());
    return {};
  }
  std::expected<void, databases::DatabaseSecretFailure> removePassword(const domain::DatabaseConnectionID& connection) override {
    std::lock_guard lock(mutex);
    if (failing) return std::unexpected(databases::DatabaseSecretFailure{-25300});
    stored.erase(connection.rawValue.text());
    return {};
  }
  mutable std::mutex mutex;
  std::map<std::string, std::string> stored;
  std::atomic<bool> failing{false};
};

// No process listens anywhere.
class NoSockets final : public preview::ListeningSocketsReading {
 public:
  std::expected<std::vector<domain::PreviewListener>, preview::ListeningSocketsFailure> listeners() const override {
    return std::vector<domain::PreviewListener>{};
  }
  std::set<domain::LoopbackPort> ownPorts() const override { return {}; }
};

struct DatabaseConnectionsModelTest : ::testing::Test {
  qv::testing::BackgroundContext background;
  qv::test::TemporaryFolder folder;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::shared_ptr<security::InMemoryAuditStorage> auditStorage = std::make_shared<security::InMemoryAuditStorage>();
  std::shared_ptr<security::SecurityAuditLog> audit = std::make_shared<security::SecurityAuditLog>(
      auditStorage, 100, nullptr, [] { return SystemClock::shared().now(); });
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking =
      concurrency::BlockingIOExecutor::make(background.executor(), "quorvantel.test-databases", 2);
  std::shared_ptr<databases::DatabaseConnectionStore> store;
  std::shared_ptr<DatabaseConnectionsModel> model;

  void SetUp() override {
    store = std::shared_ptr(std::move(*databases::DatabaseConnectionStore::open(folder.path() / "connections.json", secrets)));
    model = make(store, databases::ServerDatabases::make(store, background.executor()));
  }
  std::shared_ptr<DatabaseConnectionsModel> make(std::shared_ptr<databases::DatabaseConnectionStore> with,
                                                 std::shared_ptr<databases::ServerDatabases> servers) {
    DatabaseConnectionsModel::Parts parts;
    parts.store = std::move(with);
    parts.servers = std::move(servers);
    parts.auditLog = audit;
    parts.sockets = std::make_shared<NoSockets>();
    parts.blocking = blocking;
    return DatabaseConnectionsModel::make(background.executor(), std::move(parts));
  }
  template <class T>
  T await(concurrency::Async<T> operation) {
    return background.await(std::move(operation));
  }
  std::vector<Kind> kinds() {
    std::vector<Kind> found;
    for (const auto& event : auditStorage->all()) found.push_back(event.kind);
    return found;
  }
  static databases::DatabaseConnectionEntry entry(std::string name, bool allowsChanges = false) {
    databases::DatabaseConnectionEntry made;
    made.id = domain::DatabaseConnectionID{qv::Uuid::random()};
    made.name = std::move(name);
    made.host = "127.0.0.1";
    made.port = 1;
    made.database = "app";
    made.user = "anna";
    made.allowsChanges = allowsChanges;
    return made;
  }
};

TEST_F(DatabaseConnectionsModelTest, EachSaveRecordsTheSaveAndOnlyAChangedPermission) {
  auto quiet = entry("Quiet");
  ASSERT_TRUE(await(model->save(quiet, std::nullopt)));
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::databaseConnectionSaved});
  auto open = entry("Open", true);
  ASSERT_TRUE(await(model->save(open, std::string("pw"))));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::databaseConnectionSaved, Kind::databaseConnectionSaved,
                                        Kind::databaseChangesAllowed}));
  auto renamed = open;
  renamed.name = "Open again";
  ASSERT_TRUE(await(model->save(renamed, std::nullopt)));
  EXPECT_EQ(kinds().size(), 4u) << "the permission stayed as stored";
  EXPECT_TRUE(await(model->hasStoredPassword(open.id))) << "none keeps the stored password";

  // The switch saves the stored entry, not a copy, and does nothing for the value it has or an unknown id.
  await(model->setAllowsChanges(true, open.id));
  await(model->setAllowsChanges(true, domain::DatabaseConnectionID{qv::Uuid::random()}));
  EXPECT_EQ(kinds().size(), 4u);
  await(model->setAllowsChanges(false, open.id));
  EXPECT_EQ(kinds().back(), Kind::databaseChangesForbidden);
  EXPECT_EQ(kinds().size(), 6u);
  auto view = await(model->view());
  ASSERT_EQ(view.entries.size(), 2u);
  EXPECT_EQ(view.entries[0].name, "Open again") << "sorted by name";
  EXPECT_FALSE(view.entries[0].allowsChanges);
  EXPECT_EQ(view.failure, std::nullopt);
}

TEST_F(DatabaseConnectionsModelTest, AFailureTextStaysUntilASaveSucceeds) {
  auto kept = entry("Kept");
  ASSERT_TRUE(await(model->save(kept, std::string("pw"))));
  await(model->remove(domain::DatabaseConnectionID{qv::Uuid::random()}));
  EXPECT_EQ(kinds().size(), 1u) << "an unknown id records nothing";

  secrets->failing = true;
  await(model->remove(kept.id));
  auto view = await(model->view());
  EXPECT_EQ(view.failure, "The password could not be stored in this computer's secret store (-25300).");
  ASSERT_EQ(view.entries.size(), 1u) << "the connection stays listed";
  EXPECT_EQ(kinds().size(), 1u);
  EXPECT_FALSE(await(model->save(entry("Other"), std::string("x"))));
  EXPECT_FALSE(await(model->hasStoredPassword(kept.id))) << "an unreadable password counts as none";

  secrets->failing = false;
  auto gone = entry("Gone");
  ASSERT_TRUE(await(model->save(gone, std::nullopt)));
  EXPECT_EQ(await(model->view()).failure, std::nullopt);
  await(model->remove(gone.id));
  EXPECT_EQ(kinds().back(), Kind::databaseConnectionRemoved);
}

TEST_F(DatabaseConnectionsModelTest, WithoutAStoreTheModelStaysInert) {
  auto inert = make(nullptr, nullptr);
  EXPECT_FALSE(inert->hasStore());
  await(inert->reload());
  auto view = await(inert->view());
  EXPECT_EQ(view.failure, std::string(DatabaseConnectionsModel::unreadableText));
  EXPECT_TRUE(view.entries.empty());
  EXPECT_FALSE(await(inert->save(entry("Lost"), std::nullopt)));
  const auto probe = await(inert->probe(entry("Lost"), std::nullopt));
  EXPECT_EQ(probe, DatabaseProbeOutcome(DatabaseProbeOutcomeCase::failed{"Database connections are unavailable."}));
  EXPECT_TRUE(kinds().empty());
}

TEST_F(DatabaseConnectionsModelTest, ACheckAgainstNothingListeningSaysTheServerCannotBeReached) {
  const auto outcome = await(model->probe(entry("Nowhere"), std::nullopt));
  const auto* failed = std::get_if<DatabaseProbeOutcomeCase::failed>(&outcome);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->text.starts_with("The server can't be reached: ")) << failed->text;
  EXPECT_TRUE(kinds().empty()) << "a check records nothing";
}

TEST(DatabaseProbeTexts, EveryCaseHasItsText) {
  namespace Case = domain::DatabaseErrorCase;
  const std::pair<domain::DatabaseError, std::string> table[] = {
      {Case::timedOut{std::chrono::seconds(10)}, "The server did not answer in time."},
      {Case::connectionFailed{"refused"}, "The server can't be reached: refused"},
      {Case::authenticationFailed{"password authentication failed"}, "Sign-in failed: password authentication failed"},
      {Case::tlsFailed{"unknown CA"}, "TLS failed: unknown CA"},
      {Case::connectionNotFound{}, "The check failed: connectionNotFound"},
      {Case::failed{"boom"}, "The check failed: failed(message: \"boom\")"},
      {Case::unreadable{-3}, "The check failed: unreadable(code: -3)"},
  };
  for (const auto& [error, text] : table) EXPECT_EQ(DatabaseConnectionsModel::probeFailureText(error), text);
  EXPECT_EQ(DatabaseConnectionsModel::storeFailureText(databases::DatabaseConnectionStoreFailureCase::writeFailed{}),
            "The connection could not be saved: the data folder is not writable.");
}

}  // namespace
}  // namespace qv::app
