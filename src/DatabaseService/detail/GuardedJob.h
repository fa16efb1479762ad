// A blocking database job on a bounded executor, tied to a cancellation flag the request can set.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "Concurrency/Async.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "DatabaseService/CancellationFlag.h"
#include "DatabaseService/SQLiteConnection.h"

namespace qv::databases::detail {

template <class T>
using Job = std::function<DatabaseExpected<T>(const std::shared_ptr<CancellationFlag>&)>;

// Runs the job with a fresh flag that the token sets, also while the job runs; a job cancelled while it
// waits for a slot never starts and reads as interrupted.
template <class T>
concurrency::Async<DatabaseExpected<T>> runGuarded(std::shared_ptr<concurrency::BlockingIOExecutor> executor,
                                                   Job<T> job, concurrency::CancelToken token) {
  auto flag = std::make_shared<CancellationFlag>();
  std::stop_callback onCancel(token, [flag] { flag->cancel(); });
  auto closure = [job = std::move(job), flag] { return job(flag); };
  auto ran = co_await executor->run(std::move(closure), token);
  if (!ran)
    co_return std::unexpected(domain::DatabaseError{domain::DatabaseErrorCase::failed{"interrupted"}});
  co_return std::move(*ran);
}

}  // namespace qv::databases::detail
