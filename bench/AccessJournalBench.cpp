// The access journal's two costs: records taken per second (with repeats folding) and a query that has
// to read thirty days of day files of 100,000 records each.
#include <benchmark/benchmark.h>
#include <asio/io_context.hpp>
#include <asio/co_spawn.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "AgentCore/journal/AccessJournal.h"
#include "core/Coder.h"

namespace {

using namespace qv;
using namespace qv::agent;

// A private folder, removed with its contents at the end of the run.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

template <class T>
T run(asio::io_context& context, concurrency::Async<T> operation) {
  std::optional<T> result;
  auto body = [&result, operation = std::move(operation)]() mutable -> concurrency::Async<void> {
    result.emplace(co_await std::move(operation));
  };
  asio::co_spawn(context, std::move(body), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  context.restart();
  while (!result && context.run_one() > 0) {
  }
  return std::move(*result);
}

void run(asio::io_context& context, concurrency::Async<void> operation) {
  bool done = false;
  auto body = [&done, operation = std::move(operation)]() mutable -> concurrency::Async<void> {
    co_await std::move(operation);
    done = true;
  };
  asio::co_spawn(context, std::move(body), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  context.restart();
  while (!done && context.run_one() > 0) {
  }
}

AccessSubject subjectOf(std::int64_t index) {
  return AccessSubject{.workspace = "0E4C2B8A-1D2F-4F6A-9B3C-5D7E8F901A2B",
                       .path = "Sources/App/Views/View" + std::to_string(index % 500) + ".swift"};
}

// Three of every four calls repeat the pending operation and fold; the fourth writes a line.
void accessJournalRecordsWithFolding(benchmark::State& state) {
  ScratchFolder folder;
  asio::io_context context;
  auto blocking = concurrency::BlockingIOExecutor::make(context.get_executor(), "bench.journal", 2);
  auto storage = std::make_shared<FileAccessJournalStorage>(folder.path() / "access", domain::Calendar::current());
  auto journal = AccessJournal::make(context.get_executor(), storage, AccessJournalLimits{}, true, nullptr,
                                     std::chrono::seconds(60), SystemClock::shared(), blocking);
  std::int64_t index = 0;
  for (auto _ : state) {
    const std::int64_t operation = index++ / 4;
    run(context, journal->record(MessageType::readFile, DeviceID{"phone"}, AccessOutcomeCase::succeeded{},
                                 subjectOf(operation)));
  }
  run(context, journal->flush());
  state.SetItemsProcessed(state.iterations());
  state.counters["lines"] = static_cast<double>(index / 4);
}
BENCHMARK(accessJournalRecordsWithFolding)->Unit(benchmark::kMicrosecond);

constexpr int journalDays = 30;
constexpr std::int64_t recordsPerDay = 100'000;

// Thirty day files written once for the query benchmarks, ending today.
struct ThirtyDays {
  ScratchFolder folder;
  std::filesystem::path directory = folder.path() / "access";
  std::shared_ptr<FileAccessJournalStorage> storage =
      std::make_shared<FileAccessJournalStorage>(directory, *domain::Calendar::named("UTC"));

  ThirtyDays() {
    std::filesystem::create_directories(directory);
    const auto today = SystemClock::shared().now();
    std::uint64_t sequence = 0;
    for (int day = journalDays - 1; day >= 0; --day) {
      const auto date = saturatingAdd(today, -std::chrono::hours(24) * day);
      std::ofstream out(storage->fileFor(date), std::ios::binary);
      std::string lines;
      for (std::int64_t index = 0; index < recordsPerDay; ++index) {
        const AccessRecord record{++sequence,
                                  date,
                                  date,
                                  DeviceID{"phone"},
                                  "Phone",
                                  index % 3 ? MessageType::readFile : MessageType::listDirectory,
                                  AccessOutcomeCase::succeeded{},
                                  subjectOf(index),
                                  1,
                                  AccessProvenance::observed};
        lines += *encodeText(record, CodingContext::seconds());
        lines.push_back('\n');
      }
      out << lines;
    }
  }

  static ThirtyDays& shared() {
    static ThirtyDays days;
    return days;
  }
};

AccessQuery queryFor(std::optional<std::string> text, std::int64_t limit) {
  return AccessQuery{std::nullopt, std::nullopt, std::move(text), std::nullopt, false, limit};
}

// A text no record holds: every line of every day is read and decoded.
void accessJournalQueryThirtyDaysNoMatch(benchmark::State& state) {
  auto& days = ThirtyDays::shared();
  for (auto _ : state) {
    auto records = days.storage->records(queryFor("never-there", 500));
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations() * journalDays * recordsPerDay);
}
BENCHMARK(accessJournalQueryThirtyDaysNoMatch)->Unit(benchmark::kMillisecond)->Iterations(2);

// The journal view's first page of 500 records: the newest day alone answers it.
void accessJournalQueryNewestPage(benchmark::State& state) {
  auto& days = ThirtyDays::shared();
  for (auto _ : state) {
    auto records = days.storage->records(queryFor(std::nullopt, 500));
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(accessJournalQueryNewestPage)->Unit(benchmark::kMillisecond);

}  // namespace
