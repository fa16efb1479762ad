// The back end of the owner's saved PostgreSQL and MySQL connections: lists them, and runs a device's
// schema, page, query, export and change requests on a pooled session with the engine's reader, at most
// two at a time over every connection. Changes run only where the owner allowed them, and a repeat of a
// change under its key is answered with the first outcome instead of running again.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "Concurrency/Async.h"
#include "DatabaseService/mysql/MySQLDatabaseReader.h"
#include "DatabaseService/postgres/PostgresReader.h"
#include "DatabaseService/servers/DatabaseConnectionStore.h"
#include "DatabaseService/servers/ServerSessionPool.h"
#include "contracts/DatabaseServicePort.h"
#include "core/Uuid.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::databases {

class OperationLimiter;

class ServerDatabases final : public contracts::ServerDatabasePort,
                              public std::enable_shared_from_this<ServerDatabases> {
 public:
  static constexpr const char* executorLabel = "quorvantel.databases.servers";
  static constexpr std::int64_t operationSlots = 2;
  static constexpr std::chrono::seconds changeMemory{600};

  // What a connection test reports.
  struct Probe {
    std::optional<std::string> serverVersion;
    bool isSuperuser = false;
    friend bool operator==(const Probe&, const Probe&) = default;
  };

  struct Options {
    ServerSessionPool::Now now = ServerSessionPool::continuousNow;
    // The standard limits of reads and changes, and the idle and connect times of sessions.
    contracts::DatabaseReaderLimits limits = contracts::DatabaseLimits::pageReader;
    std::chrono::nanoseconds idleLimit = contracts::DatabaseLimits::serverSessionIdle;
    std::chrono::nanoseconds connectLimit = contracts::DatabaseLimits::serverConnectTime;
  };

  static std::shared_ptr<ServerDatabases> make(std::shared_ptr<DatabaseConnectionStore> store,
                                               const concurrency::Executor& executor, Options options);
  static std::shared_ptr<ServerDatabases> make(std::shared_ptr<DatabaseConnectionStore> store,
                                               const concurrency::Executor& executor) {
    return make(std::move(store), executor, Options{});
  }

  concurrency::Async<std::vector<domain::DatabaseConnectionSummary>> connections() override;
  contracts::DatabaseResult<domain::DatabaseSchema> schema(domain::DatabaseConnectionID connection) override;
  contracts::DatabaseResult<domain::DatabasePage> rows(domain::DatabaseConnectionID connection,
                                                       domain::DatabaseRowsQuery request) override;
  contracts::DatabaseResult<domain::DatabasePage> query(std::string sql, domain::DatabaseConnectionID connection,
                                                        std::int64_t limit, std::int64_t offset) override;
  // Up to 100,000 rows from the first, under the export limits.
  contracts::DatabaseResult<domain::DatabasePage> export_(std::string sql,
                                                          domain::DatabaseConnectionID connection) override;
  // The key is the device's own (one device's key never answers another's). Only a repeat of the same
  // statement on the same connection is answered from memory; a repeat that arrives while the first
  // still runs waits for its outcome; another request under the key runs as a new one.
  contracts::DatabaseResult<domain::DatabaseChange> execute(std::string sql, domain::DatabaseConnectionID connection,
                                                            qv::Uuid idempotencyKey) override;
  std::optional<std::string> journalName(const domain::DatabaseConnectionID& connection) const override;

  // Signs in to the entry with the password given and says goodbye; takes no slot and parks nothing.
  contracts::DatabaseResult<Probe> probe(DatabaseConnectionEntry entry, std::optional<qv::SecretBytes> password);
  // After the owner saved or removed a connection (none: every connection).
  concurrency::Async<void> closeIdleSessions(std::optional<domain::DatabaseConnectionID> connection);

  // At the agent's stop: no session is parked any more, and every idle one says goodbye.
  concurrency::Async<void> shutDown();

  const std::shared_ptr<ServerSessionPool>& pool() const { return pool_; }
  const std::shared_ptr<OperationLimiter>& limiter() const { return limiter_; }

  // Public for make(); use make().
  ServerDatabases(std::shared_ptr<DatabaseConnectionStore> store, const concurrency::Executor& executor,
                  Options options);
  ~ServerDatabases() override;

 private:
  template <class T>
  using Operation = std::function<std::expected<T, domain::DatabaseError>(ServerSession&)>;
  struct Remembered;

  template <class T>
  contracts::DatabaseResult<T> withSession(domain::DatabaseConnectionID connection, Operation<T> operation,
                                           bool deviceStatement);
  contracts::DatabaseResult<domain::DatabaseChange> runChange(std::string sql, domain::DatabaseConnectionID connection);
  void settle(const qv::Uuid& key, const std::shared_ptr<Remembered>& record,
              const std::expected<domain::DatabaseChange, domain::DatabaseError>& outcome);

  std::shared_ptr<DatabaseConnectionStore> store_;
  concurrency::Executor executor_;
  Options options_;
  PostgresReader postgres_;
  MySQLDatabaseReader mysql_;
  PostgresReader postgresExport_{contracts::DatabaseExportLimits::reader};
  MySQLDatabaseReader mysqlExport_{contracts::DatabaseExportLimits::reader};
  std::shared_ptr<OperationLimiter> limiter_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  // Cuts the parked sessions' expiry waits short, so they never keep a stopping agent waiting.
  concurrency::CancelSource stopping_;
  std::shared_ptr<ServerSessionPool> pool_;
  std::mutex changesLock_;
  std::unordered_map<qv::Uuid, std::shared_ptr<Remembered>> changes_;
};

}  // namespace qv::databases
