// Why a watchlist operation did not take effect.
#pragma once

#include <expected>

#include "Concurrency/Async.h"

namespace qv::cicd {

enum class WatchlistFailure {
  // The stored list is there but cannot be read.
  unreadable,
  // The changed list could not be written; the list before the change stands.
  notSaved,
};

template <class T>
using WatchlistResult = concurrency::Async<std::expected<T, WatchlistFailure>>;

}  // namespace qv::cicd
