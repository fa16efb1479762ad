// Signed-in sessions for saved server connections: one idle session kept per connection for a while and
// reused while its entry is unchanged, new ones connected with the password from the password store.
// Blocking (sessions connect and say goodbye); the bookkeeping itself is guarded by a mutex, never held
// across the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "DatabaseService/mysql/MySQLSession.h"
#include "DatabaseService/postgres/PostgresSession.h"
#include "DatabaseService/servers/DatabaseConnectionEntry.h"
#include "DatabaseService/servers/DatabaseConnectionStore.h"

namespace qv::databases {

// The case, not the entry, tells which engine's reader and goodbye apply.
using ServerSession = std::variant<std::shared_ptr<PostgresSession>, std::shared_ptr<MySQLSession>>;

class ServerSessionPool : public std::enable_shared_from_this<ServerSessionPool> {
 public:
  using Result = std::expected<ServerSession, domain::DatabaseError>;
  // A clock that keeps counting while this computer sleeps, so a session that slept is not reused.
  using Now = std::function<std::chrono::nanoseconds()>;
  // Calls `expire` once `after` has passed; the pool holds itself weakly inside it.
  using Schedule = std::function<void(std::chrono::nanoseconds after, std::function<void()> expire)>;

  struct Settings {
    std::chrono::nanoseconds statementTime{};
    std::chrono::nanoseconds idleLimit{};
    std::chrono::nanoseconds connectLimit{};
  };

  static std::chrono::nanoseconds continuousNow();

  ServerSessionPool(std::shared_ptr<const DatabaseConnectionStore> store, Settings settings, Schedule schedule,
                    Now now = continuousNow);

  // The connection's idle session when its entry is unchanged, it has idled less than the limit and it
  // is usable; otherwise a new one (the idle one is closed).
  Result checkOut(const DatabaseConnectionEntry& entry);
  // Connects, greets, signs in and configures within the connect limit.
  static Result connect(const DatabaseConnectionEntry& entry, const qv::SecretBytes* password, Settings settings);
  // Parks a usable session (closing one it replaces) or closes it. A session that ran a device's
  // statement first drops what that statement may have left on the session (locks, settings).
  void checkIn(ServerSession session, const DatabaseConnectionEntry& entry, bool ranDeviceStatement);
  // Ends the parking made at `since`, if it is still the connection's.
  void expireIdle(const domain::DatabaseConnectionID& id, std::chrono::nanoseconds since);
  // Every idle session, or the connection's.
  void closeIdle(const std::optional<domain::DatabaseConnectionID>& id);
  // Closes every idle session and parks none from now on: a session handed back later is closed.
  void shutDown();

  std::size_t idleCount() const;
  const Settings& settings() const { return settings_; }

  // PostgreSQL: not broken and outside any transaction; MySQL: not broken.
  static bool isUsable(const ServerSession& session);
  static void close(const ServerSession& session);

 private:
  struct Idle {
    ServerSession session;
    DatabaseConnectionEntry entry;
    std::chrono::nanoseconds since{};
  };

  std::shared_ptr<const DatabaseConnectionStore> store_;
  Settings settings_;
  Schedule schedule_;
  Now now_;
  mutable std::mutex lock_;
  std::unordered_map<domain::DatabaseConnectionID, Idle> idle_;
  bool shutDown_ = false;
};

}  // namespace qv::databases
