// Saved server connections for devices: the shared sequence of slot, session, reader and hand-back, and
// the memory of applied changes.
#include "DatabaseService/servers/ServerDatabases.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <vector>

#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/Sleep.h"
#include "DatabaseService/servers/OperationLimiter.h"
#include "core/Variant.h"

namespace qv::databases {

using concurrency::Async;
using contracts::DatabaseResult;
using domain::DatabaseError;
namespace Case = domain::DatabaseErrorCase;
using ChangeOutcome = std::expected<domain::DatabaseChange, DatabaseError>;

namespace {

// Blocking threads: the two operations the limiter admits, and room for connection tests and goodbyes.
constexpr std::int64_t blockingSlots = 4;

}  // namespace

// A change under one key: the request it answers and, once done, its outcome; repeats of a running one
// wait in `waiting`.
struct ServerDatabases::Remembered {
  domain::DatabaseConnectionID connection;
  std::string sql;
  std::optional<domain::DatabaseChange> change;
  std::chrono::nanoseconds at{};
  std::vector<concurrency::Waiter<ChangeOutcome>> waiting;
};

std::shared_ptr<ServerDatabases> ServerDatabases::make(std::shared_ptr<DatabaseConnectionStore> store,
                                                       const concurrency::Executor& executor, Options options) {
  return std::make_shared<ServerDatabases>(std::move(store), executor, std::move(options));
}

ServerDatabases::ServerDatabases(std::shared_ptr<DatabaseConnectionStore> store, const concurrency::Executor& executor,
                                 Options options)
    : store_(std::move(store)),
      executor_(executor),
      options_(std::move(options)),
      postgres_(options_.limits),
      mysql_(options_.limits),
      limiter_(OperationLimiter::make(executor, operationSlots)),
      blocking_(concurrency::BlockingIOExecutor::make(executor, executorLabel, blockingSlots)) {
  // Expiry waits on the io threads and closes on the blocking ones; it holds neither the pool nor the
  // executor, so a stopped agent is not kept waiting for a minute.
  auto schedule = [executor, weakBlocking = std::weak_ptr(blocking_), token = stopping_.get_token()](
                      std::chrono::nanoseconds after, std::function<void()> expire) {
    auto timing = [after, expire = std::move(expire), weakBlocking, token]() -> Async<void> {
      const bool slept = co_await concurrency::sleepFor(after, token);
      if (!slept) co_return;
      auto blocking = weakBlocking.lock();
      if (!blocking) co_return;
      auto closing = [expire] { expire(); };
      (void)co_await blocking->run(std::move(closing));
    };
    asio::co_spawn(executor, std::move(timing), asio::detached);
  };
  pool_ = std::make_shared<ServerSessionPool>(
      store_,
      ServerSessionPool::Settings{options_.limits.statementTime, options_.idleLimit, options_.connectLimit},
      std::move(schedule), options_.now);
}

ServerDatabases::~ServerDatabases() {
  stopping_.request_stop();
}

Async<void> ServerDatabases::shutDown() {
  stopping_.request_stop();
  // Operations still running hand their sessions back later: those are closed, not parked.
  auto closing = [pool = pool_] { pool->shutDown(); };
  (void)co_await blocking_->run(std::move(closing));
}

Async<std::vector<domain::DatabaseConnectionSummary>> ServerDatabases::connections() {
  std::vector<domain::DatabaseConnectionSummary> summaries;
  for (const auto& entry : store_->list()) summaries.push_back(entry.summary());
  co_return summaries;
}

std::optional<std::string> ServerDatabases::journalName(const domain::DatabaseConnectionID& connection) const {
  if (auto entry = store_->entry(connection)) return entry->name;
  return std::nullopt;
}

template <class T>
DatabaseResult<T> ServerDatabases::withSession(domain::DatabaseConnectionID connection, Operation<T> operation,
                                               bool deviceStatement) {
  auto entry = store_->entry(connection);
  if (!entry) co_return std::unexpected(Case::connectionNotFound{});
  auto self = shared_from_this();
  co_await limiter_->acquire();
  // Out of the pool, through the reader and back in, on one blocking thread; the slot is given back on
  // every path.
  auto job = [self, entry = std::move(*entry), operation = std::move(operation),
              deviceStatement]() -> std::expected<T, DatabaseError> {
    auto session = self->pool_->checkOut(entry);
    if (!session) return std::unexpected(std::move(session.error()));
    auto result = operation(*session);
    self->pool_->checkIn(std::move(*session), entry, deviceStatement);
    return result;
  };
  auto ran = co_await blocking_->run(std::move(job));
  limiter_->release();
  if (!ran) co_return std::unexpected(Case::failed{"interrupted"});
  co_return std::move(*ran);
}

DatabaseResult<domain::DatabaseSchema> ServerDatabases::schema(domain::DatabaseConnectionID connection) {
  Operation<domain::DatabaseSchema> operation = [self = shared_from_this()](ServerSession& session) {
    return std::visit(overloaded{[&](const std::shared_ptr<PostgresSession>& postgres) { return self->postgres_.schema(*postgres); },
                                 [&](const std::shared_ptr<MySQLSession>& mysql) { return self->mysql_.schema(*mysql); }},
                      session);
  };
  co_return co_await withSession(std::move(connection), std::move(operation), false);
}

DatabaseResult<domain::DatabasePage> ServerDatabases::rows(domain::DatabaseConnectionID connection,
                                                           domain::DatabaseRowsQuery request) {
  Operation<domain::DatabasePage> operation = [self = shared_from_this(),
                                               request = std::move(request)](ServerSession& session) {
    return std::visit(
        overloaded{[&](const std::shared_ptr<PostgresSession>& postgres) { return self->postgres_.rows(request, *postgres); },
                   [&](const std::shared_ptr<MySQLSession>& mysql) { return self->mysql_.rows(request, *mysql); }},
        session);
  };
  co_return co_await withSession(std::move(connection), std::move(operation), false);
}

DatabaseResult<domain::DatabasePage> ServerDatabases::query(std::string sql, domain::DatabaseConnectionID connection,
                                                            std::int64_t limit, std::int64_t offset) {
  Operation<domain::DatabasePage> operation = [self = shared_from_this(), sql = std::move(sql), limit,
                                               offset](ServerSession& session) {
    return std::visit(overloaded{[&](const std::shared_ptr<PostgresSession>& postgres) {
                                   return self->postgres_.query(sql, limit, offset, *postgres);
                                 },
                                 [&](const std::shared_ptr<MySQLSession>& mysql) {
                                   return self->mysql_.query(sql, limit, offset, *mysql);
                                 }},
                      session);
  };
  co_return co_await withSession(std::move(connection), std::move(operation), true);
}

DatabaseResult<domain::DatabasePage> ServerDatabases::export_(std::string sql, domain::DatabaseConnectionID connection) {
  Operation<domain::DatabasePage> operation = [self = shared_from_this(), sql = std::move(sql)](ServerSession& session) {
    const auto rows = contracts::DatabaseExportLimits::rows;
    return std::visit(overloaded{[&](const std::shared_ptr<PostgresSession>& postgres) {
                                   return self->postgresExport_.query(sql, rows, 0, *postgres);
                                 },
                                 [&](const std::shared_ptr<MySQLSession>& mysql) {
                                   return self->mysqlExport_.query(sql, rows, 0, *mysql);
                                 }},
                      session);
  };
  co_return co_await withSession(std::move(connection), std::move(operation), true);
}

DatabaseResult<domain::DatabaseChange> ServerDatabases::runChange(std::string sql,
                                                                  domain::DatabaseConnectionID connection) {
  Operation<domain::DatabaseChange> operation = [self = shared_from_this(), sql = std::move(sql)](ServerSession& session) {
    return std::visit(
        overloaded{[&](const std::shared_ptr<PostgresSession>& postgres) { return self->postgres_.execute(sql, *postgres); },
                   [&](const std::shared_ptr<MySQLSession>& mysql) { return self->mysql_.execute(sql, *mysql); }},
        session);
  };
  co_return co_await withSession(std::move(connection), std::move(operation), true);
}

DatabaseResult<domain::DatabaseChange> ServerDatabases::execute(std::string sql, domain::DatabaseConnectionID connection,
                                                                qv::Uuid idempotencyKey) {
  auto self = shared_from_this();
  std::shared_ptr<Remembered> record;
  bool repeat = false;
  {
    std::lock_guard guard(changesLock_);
    const auto now = options_.now();
    std::erase_if(changes_, [&](const auto& kept) {
      return kept.second->change && now - kept.second->at >= changeMemory;
    });
    if (auto found = changes_.find(idempotencyKey);
        found != changes_.end() && found->second->connection == connection && found->second->sql == sql) {
      if (found->second->change) co_return *found->second->change;
      record = found->second;
      repeat = true;
    }
  }
  if (repeat) {
    auto executor = co_await asio::this_coro::executor;
    // The first run may have settled between the look-up above and this wait: check again under the lock.
    auto park = [self, record](concurrency::Waiter<ChangeOutcome> waiter) {
      std::lock_guard guard(self->changesLock_);
      if (record->change) {
        waiter.resume(ChangeOutcome(*record->change));
        return;
      }
      record->waiting.push_back(std::move(waiter));
    };
    co_return co_await concurrency::suspend<ChangeOutcome>(executor, std::move(park));
  }
  auto entry = store_->entry(connection);
  if (!entry) co_return std::unexpected(Case::connectionNotFound{});
  if (!entry->allowsChanges) co_return std::unexpected(Case::changesNotAllowed{});
  record = std::make_shared<Remembered>();
  record->connection = connection;
  record->sql = sql;
  {
    std::lock_guard guard(changesLock_);
    changes_[idempotencyKey] = record;
  }
  auto outcome = co_await runChange(std::move(sql), std::move(connection));
  settle(idempotencyKey, record, outcome);
  co_return outcome;
}

// A success is kept under the key (while the key still holds this run); a failure leaves nothing, so the
// device may send the change again. Repeats that waited hear the outcome either way.
void ServerDatabases::settle(const qv::Uuid& key, const std::shared_ptr<Remembered>& record,
                             const ChangeOutcome& outcome) {
  std::vector<concurrency::Waiter<ChangeOutcome>> waiting;
  {
    std::lock_guard guard(changesLock_);
    waiting = std::move(record->waiting);
    record->waiting.clear();
    const auto found = changes_.find(key);
    const bool current = found != changes_.end() && found->second == record;
    if (outcome) {
      record->change = *outcome;
      record->at = options_.now();
    } else if (current) {
      changes_.erase(found);
    }
  }
  for (auto& waiter : waiting) waiter.resume(ChangeOutcome(outcome));
}

DatabaseResult<ServerDatabases::Probe> ServerDatabases::probe(DatabaseConnectionEntry entry,
                                                              std::optional<qv::SecretBytes> password) {
  auto job = [entry = std::move(entry), password = std::move(password),
              settings = pool_->settings()]() -> std::expected<Probe, DatabaseError> {
    auto session = ServerSessionPool::connect(entry, password ? &*password : nullptr, settings);
    if (!session) return std::unexpected(std::move(session.error()));
    Probe probe = std::visit(
        overloaded{[&](const std::shared_ptr<PostgresSession>& postgres) {
                     Probe found;
                     const auto& parameters = postgres->parameters();
                     if (auto version = parameters.find("server_version"); version != parameters.end())
                       found.serverVersion = version->second;
                     found.isSuperuser = postgres->isSuperuser();
                     return found;
                   },
                   [&](const std::shared_ptr<MySQLSession>& mysql) {
                     return Probe{mysql->handshake().serverVersion, entry.user == "root"};
                   }},
        *session);
    ServerSessionPool::close(*session);
    return probe;
  };
  auto ran = co_await blocking_->run(std::move(job));
  if (!ran) co_return std::unexpected(Case::failed{"interrupted"});
  co_return std::move(*ran);
}

Async<void> ServerDatabases::closeIdleSessions(std::optional<domain::DatabaseConnectionID> connection) {
  auto closing = [pool = pool_, connection = std::move(connection)] { pool->closeIdle(connection); };
  (void)co_await blocking_->run(std::move(closing));
}

}  // namespace qv::databases
