// Actors: operations run on the strand one at a time and interleave only where they co_await.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Actor.h"
#include "support/Harness.h"

namespace qv::concurrency {
namespace {

using testing::drain;
using testing::start;

// A result type with no default constructor, which asio cannot hand over directly.
struct Receipt {
  explicit Receipt(std::size_t entries) : entries(entries) {}
  std::size_t entries;
};

// A journal actor whose `slowAppend` pauses at a gate halfway through, so a test can see what other
// operations do in the gap.
class Journal final : public Actor, public std::enable_shared_from_this<Journal> {
 public:
  explicit Journal(const Executor& executor) : Actor(executor) {}

  Async<void> append(std::string entry) {
    auto body = [self = shared_from_this(), entry = std::move(entry)]() -> Async<void> {
      self->entries_.push_back(entry);
      co_return;
    };
    return isolated(std::move(body));
  }

  Async<void> slowAppend(std::string first, std::string second) {
    auto body = [self = shared_from_this(), first = std::move(first), second = std::move(second)]() -> Async<void> {
      self->entries_.push_back(first);
      auto executor = co_await asio::this_coro::executor;
      auto park = [&self](Waiter<void> waiter) { self->gate_.emplace(std::move(waiter)); };
      co_await suspend<void>(executor, std::move(park));
      self->entries_.push_back(second);
    };
    return isolated(std::move(body));
  }

  // Read-modify-write without a lock: safe only because the strand serialises it.
  Async<std::int64_t> bump() {
    auto body = [self = shared_from_this()]() -> Async<std::int64_t> {
      std::int64_t seen = self->counter_;
      self->counter_ = seen + 1;
      co_return seen + 1;
    };
    return isolated(std::move(body));
  }

  Async<std::vector<std::string>> entries() {
    auto body = [self = shared_from_this()]() -> Async<std::vector<std::string>> { co_return self->entries_; };
    return isolated(std::move(body));
  }

  Async<Receipt> receipt() {
    auto body = [self = shared_from_this()]() -> Async<Receipt> { co_return Receipt(self->entries_.size()); };
    return isolated(std::move(body));
  }

  Async<void> openGate() {
    auto body = [self = shared_from_this()]() -> Async<void> {
      if (self->gate_) {
        self->gate_->resume();
        self->gate_.reset();
      }
      co_return;
    };
    return isolated(std::move(body));
  }

 private:
  std::vector<std::string> entries_;
  std::optional<Waiter<void>> gate_;
  std::int64_t counter_ = 0;
};

TEST(Actor, OperationsInterleaveOnlyAtTheirOwnSuspensionPoints) {
  asio::io_context context;
  auto journal = std::make_shared<Journal>(context.get_executor());

  auto slow = start(context, journal->slowAppend("slow:first", "slow:second"));
  drain(context);
  auto quick = start(context, journal->append("quick"));
  drain(context);
  EXPECT_TRUE(quick->done());
  EXPECT_FALSE(slow->done());

  testing::runToEnd(context, journal->openGate());
  drain(context);
  EXPECT_TRUE(slow->done());
  EXPECT_EQ(testing::runToEnd(context, journal->entries()),
            (std::vector<std::string>{"slow:first", "quick", "slow:second"}));
  EXPECT_EQ(testing::runToEnd(context, journal->receipt()).entries, 3u);
}

TEST(Actor, OperationsWithoutSuspensionAreSerialisedAcrossThreads) {
  asio::thread_pool pool(4);
  auto journal = std::make_shared<Journal>(pool.get_executor());
  constexpr int callers = 8;
  constexpr int bumpsPerCaller = 200;
  std::mutex mutex;
  std::vector<std::int64_t> seen;
  for (int caller = 0; caller < callers; ++caller) {
    auto loop = [journal, &mutex, &seen]() -> Async<void> {
      for (int i = 0; i < bumpsPerCaller; ++i) {
        std::int64_t value = co_await journal->bump();
        std::lock_guard lock(mutex);
        seen.push_back(value);
      }
    };
    asio::co_spawn(pool, loop, [](std::exception_ptr failure) {
      if (failure) std::rethrow_exception(failure);
    });
  }
  pool.join();

  // Every bump saw the one before it: no two read the same value, none was lost.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), std::size_t{callers * bumpsPerCaller});
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<std::int64_t>(i + 1));
}

// An actor written the short way: made by makeActor, its operations one-line calls of private members.
class Tally final : public Actor, public std::enable_shared_from_this<Tally> {
 public:
  Tally(Badge<Tally>, const Executor& executor, std::int64_t start) : Actor(executor), total_(start) {}

  Async<std::int64_t> add(std::int64_t amount) { return onStrand(&Tally::addOnStrand, amount); }
  Async<Receipt> receipt(std::string label) { return onStrand(&Tally::receiptOnStrand, std::move(label)); }
  Async<std::int64_t> total() { return onStrand(&Tally::totalOnStrand); }
  Async<void> reset() { return onStrand(&Tally::resetOnStrand); }
  void note(std::string entry) { enqueueOnStrand(&Tally::noteOnStrand, std::move(entry)); }
  Async<std::vector<std::string>> notes() { return onStrand(&Tally::notesOnStrand); }

 private:
  Async<std::int64_t> addOnStrand(std::int64_t amount) {
    // Suspends once: the actor must stay alive across it even when its caller let go of it.
    co_await asio::post(strand(), asio::use_awaitable);
    total_ += amount;
    co_return total_;
  }
  Async<Receipt> receiptOnStrand(std::string label) {
    notes_.push_back(std::move(label));
    co_return Receipt(static_cast<std::size_t>(total_));
  }
  std::int64_t totalOnStrand() const { return total_; }
  void resetOnStrand() { total_ = 0; }
  void noteOnStrand(std::string entry) { notes_.push_back(std::move(entry)); }
  const std::vector<std::string>& notesOnStrand() const { return notes_; }

  std::int64_t total_;
  std::vector<std::string> notes_;
};

TEST(Actor, OneLineOperationsRunMembersOnTheStrandAndKeepTheActorAlive) {
  asio::io_context context;
  auto tally = makeActor<Tally>(context.get_executor(), 5);

  auto adding = start(context, tally->add(3));
  std::weak_ptr<Tally> weak = tally;
  tally.reset();  // the operation in flight holds it
  drain(context);
  ASSERT_TRUE(adding->done());
  EXPECT_EQ(adding->value(), 8);
  EXPECT_TRUE(weak.expired());

  tally = makeActor<Tally>(context.get_executor(), 2);
  tally->note("first");
  EXPECT_EQ(testing::runToEnd(context, tally->receipt("second")).entries, 2u);
  EXPECT_EQ(testing::runToEnd(context, tally->notes()), (std::vector<std::string>{"first", "second"}));
  testing::runToEnd(context, tally->reset());
  EXPECT_EQ(testing::runToEnd(context, tally->total()), 0);
}

}  // namespace
}  // namespace qv::concurrency
