// The ledger of applied cell edits.
#include "DatabaseService/CellEditLedger.h"

namespace qv::databases {

concurrency::Async<std::optional<CellEditLedger::Outcome>> CellEditLedger::claim(CellEditRequest request) {
  auto executor = co_await asio::this_coro::executor;
  auto decide = [this,
                 request = std::move(request)](concurrency::Waiter<std::optional<Outcome>> waiter) mutable {
    claimLocked(std::move(request), std::move(waiter));
  };
  co_return co_await concurrency::suspend<std::optional<Outcome>>(executor, std::move(decide));
}

void CellEditLedger::claimLocked(CellEditRequest request,
                                 concurrency::Waiter<std::optional<Outcome>> waiter) {
  std::lock_guard guard(lock_);
  const auto cutoff = now_() - retention;
  std::erase_if(done_, [&](const auto& entry) { return entry.second.at <= cutoff; });

  const Key key{request.device, request.idempotencyKey};
  if (auto found = done_.find(key); found != done_.end() && found->second.request == request) {
    waiter.resume(std::optional<Outcome>(found->second.value));
    return;
  }
  auto [first, last] = writing_.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (it->second.request == request) {
      it->second.waiters.push_back(std::move(waiter));
      return;
    }
  }
  writing_.emplace(key, Writing{std::move(request), {}});
  waiter.resume(std::optional<Outcome>());
}

void CellEditLedger::finish(const CellEditRequest& request, const Outcome& outcome) {
  std::vector<concurrency::Waiter<std::optional<Outcome>>> waiters;
  {
    std::lock_guard guard(lock_);
    const Key key{request.device, request.idempotencyKey};
    auto [first, last] = writing_.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (it->second.request == request) {
        waiters = std::move(it->second.waiters);
        writing_.erase(it);
        break;
      }
    }
    if (outcome) done_.insert_or_assign(key, Done{request, *outcome, now_()});
  }
  for (auto& waiter : waiters) waiter.resume(std::optional<Outcome>(outcome));
}

CellEditLedger::Claim::Claim(std::shared_ptr<CellEditLedger> ledger, CellEditRequest request)
    : ledger_(std::move(ledger)), request_(std::move(request)) {}

CellEditLedger::Claim::~Claim() {
  if (!finished_) {
    ledger_->finish(request_,
                    std::unexpected(domain::DatabaseError{domain::DatabaseErrorCase::failed{"interrupted"}}));
  }
}

void CellEditLedger::Claim::finish(const Outcome& outcome) {
  finished_ = true;
  ledger_->finish(request_, outcome);
}

}  // namespace qv::databases
