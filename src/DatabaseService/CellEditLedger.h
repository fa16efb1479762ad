// Remembers for 600 s what each applied cell edit answered, so that a device repeating the same
// request under the same idempotency key is told the first answer instead of writing again.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Uuid.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

// Everything an edit request says, so that only a true repeat gets a remembered answer: the same key
// reused for another file, table, row, column or value is a new edit.
struct CellEditRequest {
  // Keys are per device.
  std::string device;
  qv::Uuid idempotencyKey;
  // The database the edit names, as the device named it (workspace and path).
  std::string database;
  domain::DatabaseCellUpdate update;
  friend bool operator==(const CellEditRequest&, const CellEditRequest&) = default;
};

class CellEditLedger {
 public:
  using Outcome = std::expected<domain::DatabaseValue, domain::DatabaseError>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds retention{600};

  explicit CellEditLedger(Now now = [] { return std::chrono::steady_clock::now(); }) : now_(std::move(now)) {}

  // The remembered outcome of this very request, or none: the caller then writes and reports with
  // finish(). A repeat that arrives while the same request is being written waits for its outcome.
  concurrency::Async<std::optional<Outcome>> claim(CellEditRequest request);
  // Ends the write begun by claim(); a success is remembered, a failure only handed to the waiters.
  void finish(const CellEditRequest& request, const Outcome& outcome);

  // A write begun by claim() that is sure to end: finish() reports its outcome, and a claim dropped
  // without one (its job never ran, or whatever waited for it was destroyed) ends the write as
  // interrupted, so repeats waiting for it are answered and later ones write anew.
  class Claim {
   public:
    Claim(std::shared_ptr<CellEditLedger> ledger, CellEditRequest request);
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    // Called at most once.
    void finish(const Outcome& outcome);

   private:
    std::shared_ptr<CellEditLedger> ledger_;
    CellEditRequest request_;
    bool finished_ = false;
  };

 private:
  using Key = std::pair<std::string, qv::Uuid>;
  struct Done {
    CellEditRequest request;
    domain::DatabaseValue value;
    std::chrono::steady_clock::time_point at;
  };
  struct Writing {
    CellEditRequest request;
    std::vector<concurrency::Waiter<std::optional<Outcome>>> waiters;
  };

  void claimLocked(CellEditRequest request, concurrency::Waiter<std::optional<Outcome>> waiter);

  Now now_;
  std::mutex lock_;
  std::map<Key, Done> done_;
  std::multimap<Key, Writing> writing_;
};

}  // namespace qv::databases
