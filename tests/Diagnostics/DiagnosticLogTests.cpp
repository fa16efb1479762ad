#include <gtest/gtest.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <thread>

#include "support/Harness.h"
#include "Diagnostics/DiagnosticLog.h"

namespace qv::diagnostics {
namespace {

using concurrency::Async;
using concurrency::testing::runToEnd;
using Level = DiagnosticEvent::Level;
using Area = DiagnosticEvent::Area;

// Keeps events in memory, counts prunings and fails on request.
class SpyStorage final : public DiagnosticStorage {
 public:
  std::expected<void, std::error_code> append(const DiagnosticEvent& event) override {
    std::lock_guard lock(mutex);
    if (failing) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
    events.push_back(event);
    return {};
  }
  std::expected<std::vector<DiagnosticEvent>, std::error_code> recent(std::int64_t limit) override {
    std::lock_guard lock(mutex);
    if (failing) return std::unexpected(std::make_error_code(std::errc::io_error));
    std::vector<DiagnosticEvent> out(events.rbegin(), events.rend());
    if (static_cast<std::int64_t>(out.size()) > limit) out.resize(static_cast<std::size_t>(limit));
    return out;
  }
  std::expected<void, std::error_code> enforce(std::int64_t days, std::int64_t bytes) override {
    std::lock_guard lock(mutex);
    enforced.emplace_back(days, bytes);
    return {};
  }

  std::mutex mutex;
  bool failing = false;
  std::vector<DiagnosticEvent> events;
  std::vector<std::pair<std::int64_t, std::int64_t>> enforced;
};

class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  std::shared_ptr<DiagnosticLog> makeLog(bool detailed) {
    return DiagnosticLog::make(context.get_executor(), storage, DiagnosticLog::Limits{7, 1000}, detailed,
                               blocking);
  }
  // AsyncStream has no empty state, so it travels through an optional.
  concurrency::AsyncStream<DiagnosticEvent> subscribe(const std::shared_ptr<DiagnosticLog>& log) {
    auto operation = [log]() -> Async<std::optional<concurrency::AsyncStream<DiagnosticEvent>>> {
      co_return co_await log->events();
    };
    return std::move(*runToEnd(context, operation()));
  }
  std::vector<std::string> storedTitles() {
    std::lock_guard lock(storage->mutex);
    std::vector<std::string> titles;
    for (const auto& event : storage->events) titles.push_back(event.title);
    return titles;
  }
  static DiagnosticEvent eventAt(std::int64_t second, std::string title, Level level = Level::notable) {
    return DiagnosticEvent{Uuid::random(),
                           timestampFromMicroseconds(second * 1'000'000),
                           level,
                           Area::files,
                           std::move(title),
                           {}};
  }

  asio::io_context context;
  std::shared_ptr<SpyStorage> storage = std::make_shared<SpyStorage>();
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking =
      concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.diagnostics-test", 2);
};

TEST_F(DiagnosticLogTest, RoutineEventsNeedDetailedModeForSubscribersAndStorage) {
  auto log = makeLog(false);
  auto stream = subscribe(log);
  runToEnd(context, log->record(Level::routine, Area::git, "dropped"));
  runToEnd(context, log->record(Level::warning, Area::git, "kept"));
  runToEnd(context, log->setDetailed(true));
  runToEnd(context, log->setDetailed(true));
  runToEnd(context, log->record(Level::routine, Area::git, "routine kept"));
  runToEnd(context, log->setDetailed(false));
  EXPECT_FALSE(runToEnd(context, log->isDetailed()));
  EXPECT_EQ(storedTitles(), (std::vector<std::string>{"kept", "Detailed diagnostics is on", "routine kept",
                                                      "Detailed diagnostics is off"}));
  std::vector<std::string> live;
  for (int index = 0; index < 4; ++index) live.push_back(runToEnd(context, stream.next())->title);
  EXPECT_EQ(live, storedTitles());
}

TEST_F(DiagnosticLogTest, EveryTwoHundredStoredEventsPruneOnceAndFailuresDoNotCount) {
  auto log = makeLog(true);
  storage->failing = true;
  for (int index = 0; index < 5; ++index) runToEnd(context, log->record(eventAt(index, "lost")));
  storage->failing = false;
  for (int index = 0; index < 199; ++index) runToEnd(context, log->record(eventAt(index, "stored")));
  EXPECT_TRUE(storage->enforced.empty());
  runToEnd(context, log->record(eventAt(199, "stored")));
  ASSERT_EQ(storage->enforced.size(), 1u);
  EXPECT_EQ(storage->enforced[0], (std::pair<std::int64_t, std::int64_t>{7, 1000}));
  for (int index = 0; index < 199; ++index) runToEnd(context, log->record(eventAt(index, "stored")));
  EXPECT_EQ(storage->enforced.size(), 1u);
}

TEST_F(DiagnosticLogTest, TextAndExcerptsDashSensitiveValuesAndFitTheBudget) {
  auto log = makeLog(false);
  auto secret = eventAt(1, "opened");
  secret.details = {{"path", "/home/someone/secret", true}};
  runToEnd(context, log->record(secret));
  runToEnd(context, log->record(eventAt(2, "second")));
  runToEnd(context, log->record(eventAt(3, "third")));
  auto text = runToEnd(context, log->text(20000));
  EXPECT_EQ(text, secret.line() + "\n" + storage->events[1].line() + "\n" + storage->events[2].line());
  EXPECT_EQ(text.find("secret"), std::string::npos);

  auto lineBytes = static_cast<std::int64_t>(storage->events[2].line().size());
  auto twoLines = lineBytes + 1 + static_cast<std::int64_t>(storage->events[1].line().size()) + 1;
  auto two = runToEnd(context, log->excerpt(std::nullopt, twoLines));
  EXPECT_EQ(two, (DiagnosticExcerpt{storage->events[1].line() + "\n" + storage->events[2].line(), true}));
  EXPECT_EQ(runToEnd(context, log->excerpt(std::nullopt, lineBytes)), (DiagnosticExcerpt{"", true}));
  EXPECT_EQ(runToEnd(context, log->excerpt(timestampFromMicroseconds(2'000'000), 1 << 20)),
            (DiagnosticExcerpt{storage->events[1].line() + "\n" + storage->events[2].line(), false}))
      << "an event exactly at `since` is included";
  EXPECT_EQ(runToEnd(context, log->excerpt(timestampFromMicroseconds(9'000'000), 1 << 20)),
            (DiagnosticExcerpt{"", false}));
}

TEST_F(DiagnosticLogTest, StorageFailuresReadAsEmpty) {
  auto log = makeLog(false);
  runToEnd(context, log->record(eventAt(1, "stored")));
  storage->failing = true;
  runToEnd(context, log->record(eventAt(2, "lost")));
  EXPECT_TRUE(runToEnd(context, log->recent(500)).empty());
  EXPECT_EQ(runToEnd(context, log->text(500)), "");
  EXPECT_EQ(runToEnd(context, log->excerpt(std::nullopt, 100)), (DiagnosticExcerpt{"", false}));
}

TEST_F(DiagnosticLogTest, DroppedSubscriptionIsRemoved) {
  auto log = makeLog(false);
  auto kept = subscribe(log);
  { auto dropped = subscribe(log); }
  concurrency::testing::drain(context);
  EXPECT_EQ(runToEnd(context, log->subscriberCount()), 1);
  runToEnd(context, log->record(eventAt(1, "after")));
  EXPECT_EQ(runToEnd(context, kept.next())->title, "after");
}

}  // namespace
}  // namespace qv::diagnostics

namespace qv::diagnostics {
namespace {

Async<std::vector<std::string>> collectTitles(concurrency::AsyncStream<DiagnosticEvent> stream, int expected) {
  std::vector<std::string> titles;
  while (static_cast<int>(titles.size()) < expected) {
    auto event = co_await stream.next();
    if (!event) break;
    titles.push_back(event->title);
  }
  co_return titles;
}

Async<std::optional<concurrency::AsyncStream<DiagnosticEvent>>> subscribeTo(
    std::shared_ptr<DiagnosticLog> log) {
  co_return co_await log->events();
}

TEST(DiagnosticLogThreads, RecordsFromManyTasksReachStorageAndSubscribers) {
  asio::io_context context;
  auto work = asio::make_work_guard(context);
  std::vector<std::thread> threads;
  for (int index = 0; index < 4; ++index) threads.emplace_back([&context] { context.run(); });
  auto storage = std::make_shared<InMemoryDiagnosticStorage>();
  auto blocking =
      concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.diagnostics-test", 2);
  auto log = DiagnosticLog::make(context.get_executor(), storage, {}, false, blocking);
  // Subscribed before anything is recorded, so it sees every event.
  auto subscription = asio::co_spawn(context, subscribeTo(log), asio::use_future).get();
  auto consumed = asio::co_spawn(context, collectTitles(std::move(*subscription), 100), asio::use_future);
  std::vector<std::future<void>> records;
  for (int index = 0; index < 100; ++index)
    records.push_back(asio::co_spawn(
        context, log->record(DiagnosticEvent::make(Level::warning, Area::builds, std::to_string(index))),
        asio::use_future));
  for (auto& record : records) record.get();
  EXPECT_EQ(consumed.get().size(), 100u);
  EXPECT_EQ(storage->events().size(), 100u);
  work.reset();
  for (auto& thread : threads) thread.join();
}

// Appends that take a while and vary, so that two of them running at once finish out of order.
class SlowStorage final : public DiagnosticStorage {
 public:
  std::expected<void, std::error_code> append(const DiagnosticEvent& event) override {
    std::this_thread::sleep_for(std::chrono::microseconds(std::hash<Uuid>{}(event.id) % 300));
    return memory.append(event);
  }
  std::expected<std::vector<DiagnosticEvent>, std::error_code> recent(std::int64_t limit) override {
    return memory.recent(limit);
  }
  std::expected<void, std::error_code> enforce(std::int64_t days, std::int64_t bytes) override {
    return memory.enforce(days, bytes);
  }
  InMemoryDiagnosticStorage memory;
};

TEST(DiagnosticLogThreads, StoredOrderIsTheOrderSubscribersSaw) {
  asio::io_context context;
  auto work = asio::make_work_guard(context);
  std::vector<std::thread> threads;
  for (int index = 0; index < 4; ++index) threads.emplace_back([&context] { context.run(); });
  auto storage = std::make_shared<SlowStorage>();
  auto blocking =
      concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.diagnostics-test", 4);
  auto log = DiagnosticLog::make(context.get_executor(), storage, {}, false, blocking);
  constexpr int count = 200;
  auto subscription = asio::co_spawn(context, subscribeTo(log), asio::use_future).get();
  auto live = asio::co_spawn(context, collectTitles(std::move(*subscription), count), asio::use_future);
  std::vector<std::future<void>> records;
  for (int index = 0; index < count; ++index)
    records.push_back(asio::co_spawn(
        context, log->record(DiagnosticEvent::make(Level::warning, Area::builds, std::to_string(index))),
        asio::use_future));
  for (auto& record : records) record.get();
  auto seen = live.get();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
  std::vector<std::string> stored;
  for (const auto& event : storage->memory.events()) stored.push_back(event.title);
  EXPECT_EQ(stored, seen);
  auto recent = asio::co_spawn(context, log->recent(count), asio::use_future).get();
  ASSERT_EQ(recent.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(recent.front().title, seen.back());
  EXPECT_EQ(recent.back().title, seen.front());
  work.reset();
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace qv::diagnostics
