// The idle sessions of saved connections, and new sessions for them.
#include "DatabaseService/servers/ServerSessionPool.h"

#include <time.h>

#include <vector>

#include "DatabaseService/postgres/PostgresMessages.h"
#include "DatabaseService/servers/ServerTransport.h"
#include "core/Variant.h"

namespace qv::databases {

namespace Case = domain::DatabaseErrorCase;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Time allowed for dropping a device statement's leftovers before a session is parked.
constexpr auto resetTime = std::chrono::seconds(5);

// Session-level effects outlive a ROLLBACK: advisory locks and settings on PostgreSQL (DISCARD ALL also
// restores the start-up settings), named locks on MySQL and MariaDB.
bool reset(const ServerSession& session) {
  const auto deadline = SteadyClock::now() + resetTime;
  return std::visit(
      overloaded{[&](const std::shared_ptr<PostgresSession>& postgres) {
                   std::vector<PostgresSegment> segments(1);
                   const auto message = PostgresFrontend::query("DISCARD ALL");
                   const auto done = postgres->simpleQuery(message.span(), 1, segments, {}, deadline);
                   return done && !segments[0].error && !postgres->isBroken() &&
                          postgres->transactionStatus() == PostgresTransactionStatus::idle;
                 },
                 [&](const std::shared_ptr<MySQLSession>& mysql) {
                   PostgresRowIntake intake;
                   intake.drainBytes = 65'536;
                   const auto done = mysql->run("SELECT RELEASE_ALL_LOCKS()", intake, deadline);
                   return done && !done->error && !mysql->isBroken();
                 }},
      session);
}

}  // namespace

std::chrono::nanoseconds ServerSessionPool::continuousNow() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

ServerSessionPool::ServerSessionPool(std::shared_ptr<const DatabaseConnectionStore> store, Settings settings,
                                     Schedule schedule, Now now)
    : store_(std::move(store)), settings_(settings), schedule_(std::move(schedule)), now_(std::move(now)) {}

bool ServerSessionPool::isUsable(const ServerSession& session) {
  return std::visit(overloaded{[](const std::shared_ptr<PostgresSession>& postgres) {
                                 return !postgres->isBroken() &&
                                        postgres->transactionStatus() == PostgresTransactionStatus::idle;
                               },
                               [](const std::shared_ptr<MySQLSession>& mysql) { return !mysql->isBroken(); }},
                    session);
}

void ServerSessionPool::close(const ServerSession& session) {
  std::visit([](const auto& held) { held->close(); }, session);
}

ServerSessionPool::Result ServerSessionPool::checkOut(const DatabaseConnectionEntry& entry) {
  std::optional<Idle> parked;
  {
    std::lock_guard guard(lock_);
    if (auto found = idle_.find(entry.id); found != idle_.end()) {
      parked = std::move(found->second);
      idle_.erase(found);
    }
  }
  if (parked) {
    if (parked->entry == entry && now_() - parked->since < settings_.idleLimit && isUsable(parked->session))
      return std::move(parked->session);
    close(parked->session);
  }
  auto password = store_->password(entry.id);
  if (!password)
    return std::unexpected(Case::authenticationFailed{"the password could not be read from this computer's secret store"});
  return connect(entry, *password ? &**password : nullptr, settings_);
}

ServerSessionPool::Result ServerSessionPool::connect(const DatabaseConnectionEntry& entry,
                                                     const qv::SecretBytes* password, Settings settings) {
  const auto endpoint = entry.endpoint();
  const auto deadline = SteadyClock::now() + settings.connectLimit;
  if (entry.engine == domain::DatabaseEngine::mysql) {
    auto session = MySQLSession::open(endpoint, entry.user, password, entry.database, settings.statementTime, deadline);
    if (!session) return std::unexpected(std::move(session.error()));
    return std::shared_ptr<MySQLSession>(std::move(*session));
  }
  auto transport = ServerTransport::connect(endpoint, TLSPrelude::postgres, deadline);
  if (!transport) return std::unexpected(std::move(transport.error()));
  auto session = std::make_shared<PostgresSession>(endpoint, std::move(*transport));
  auto started = session->start(entry.user, entry.database, password,
                                PostgresSession::startupParameters(settings.statementTime), deadline);
  if (!started) {
    session->close();
    return std::unexpected(std::move(started.error()));
  }
  return session;
}

void ServerSessionPool::checkIn(ServerSession session, const DatabaseConnectionEntry& entry, bool ranDeviceStatement) {
  if (!isUsable(session) || (ranDeviceStatement && !reset(session))) {
    close(session);
    return;
  }
  const auto since = now_();
  std::optional<Idle> replaced;
  bool parked = false;
  {
    std::lock_guard guard(lock_);
    if (!shutDown_) {
      parked = true;
      auto [at, inserted] = idle_.try_emplace(entry.id, Idle{session, entry, since});
      if (!inserted) {
        replaced = std::move(at->second);
        at->second = Idle{session, entry, since};
      }
    }
  }
  if (!parked) {
    close(session);
    return;
  }
  if (replaced) close(replaced->session);
  auto expire = [weak = weak_from_this(), id = entry.id, since] {
    if (auto pool = weak.lock()) pool->expireIdle(id, since);
  };
  schedule_(settings_.idleLimit, std::move(expire));
}

void ServerSessionPool::expireIdle(const domain::DatabaseConnectionID& id, std::chrono::nanoseconds since) {
  std::optional<Idle> ended;
  {
    std::lock_guard guard(lock_);
    auto found = idle_.find(id);
    if (found == idle_.end() || found->second.since != since) return;
    ended = std::move(found->second);
    idle_.erase(found);
  }
  close(ended->session);
}

void ServerSessionPool::closeIdle(const std::optional<domain::DatabaseConnectionID>& id) {
  std::vector<Idle> selected;
  {
    std::lock_guard guard(lock_);
    for (auto at = idle_.begin(); at != idle_.end();) {
      if (id && at->first != *id) {
        ++at;
        continue;
      }
      selected.push_back(std::move(at->second));
      at = idle_.erase(at);
    }
  }
  for (const auto& each : selected) close(each.session);
}

void ServerSessionPool::shutDown() {
  {
    std::lock_guard guard(lock_);
    shutDown_ = true;
  }
  closeIdle(std::nullopt);
}

std::size_t ServerSessionPool::idleCount() const {
  std::lock_guard guard(lock_);
  return idle_.size();
}

}  // namespace qv::databases
