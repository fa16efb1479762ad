// The list a watchlist serves: loaded from its storage on first use, and replaced only by a saved change.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "CICDKit/ListStorage.h"
#include "CICDKit/builds/WatchlistFailure.h"
#include "Concurrency/OperationTurns.h"

namespace qv::cicd::detail {

// Used on its watchlist's strand only. Each operation takes the turn first and holds it to its end, so a
// change never starts from a list that a pending save is about to replace.
template <class T>
class CachedList {
 public:
  explicit CachedList(std::shared_ptr<ListStorage<T>> storage) : storage_(std::move(storage)) {}

  concurrency::Async<concurrency::OperationTurns::Turn> turn() { return turns_.take(); }

  // The list in memory, loaded first when there is none; a failed load leaves none.
  WatchlistResult<std::vector<T>> current() {
    if (cached_) co_return *cached_;
    auto storage = storage_;
    auto loaded = co_await storage->load();
    if (!loaded) co_return std::unexpected(WatchlistFailure::unreadable);
    cached_ = std::move(*loaded);
    co_return *cached_;
  }

  // Saves the whole list and takes it over once it is written.
  WatchlistResult<void> commit(std::vector<T> list) {
    auto storage = storage_;
    auto copy = list;
    const bool saved = co_await storage->save(std::move(copy));
    if (!saved) co_return std::unexpected(WatchlistFailure::notSaved);
    cached_ = std::move(list);
    co_return std::expected<void, WatchlistFailure>{};
  }

 private:
  std::shared_ptr<ListStorage<T>> storage_;
  std::optional<std::vector<T>> cached_;
  concurrency::OperationTurns turns_;
};

}  // namespace qv::cicd::detail
