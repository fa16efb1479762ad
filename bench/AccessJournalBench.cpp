// The access journal's costs: records taken per second (with repeats folding), a query that has to read
// thirty days of day files of 100,000 records each, and the Journal section's text filter over 300,000
// records against grep -c over their tab-separated export (the filter is the journal's own match of path,
// detail, workspace, reference and device name, letter case aside, over its stored day file; the ratio
// is its time over grep's, both in the same run, and both must count the same records).
#include <benchmark/benchmark.h>
#include <asio/io_context.hpp>
#include <asio/co_spawn.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "AgentCore/journal/AccessJournal.h"
#include "Velmoran/model/AccessJournalExport.h"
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

template <class Work>
double secondsOf(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr std::int64_t recordCount = 300'000;

// Records as devices leave them: paths in a few hundred files, a device name, now and then a detail.
std::vector<AccessRecord> records() {
  std::vector<AccessRecord> made;
  made.reserve(recordCount);
  const auto now = SystemClock::shared().now();
  for (std::int64_t index = 0; index < recordCount; ++index) {
    AccessSubject subject;
    subject.workspace = "0E4C2B8A-1D2F-4F6A-9B3C-5D7E8F901A2B";
    subject.path = "Sources/App/Views/View" + std::to_string(index % 500) + (index % 7 ? ".swift" : ".Metal");
    if (index % 11 == 0) subject.detail = "npm run build -- --watch";
    made.push_back(AccessRecord{static_cast<std::uint64_t>(index + 1), now, now, DeviceID{"phone"},
                                index % 2 ? "Anna's phone" : "Tablet", MessageType::readFile,
                                AccessOutcomeCase::succeeded{}, subject, 1, AccessProvenance::observed});
  }
  return made;
}

// The section's text filter as the journal runs it: the stored day file's lines read, those that cannot
// hold the text skipped, the others decoded and matched; beside it the match alone over the records in
// memory, and grep -c over the export of the same records.
void journalTextFilterVersusGrep(benchmark::State& state) {
  ScratchFolder folder;
  const auto all = records();
  const auto exported = folder.path() / "access-journal.tsv";
  {
    std::ofstream out(exported, std::ios::binary);
    out << app::accessJournalExportText(all, {}, [](Timestamp at) { return std::to_string(floorSeconds(at)); });
  }
  const auto directory = folder.path() / "access";
  std::filesystem::create_directories(directory);
  auto storage = std::make_shared<FileAccessJournalStorage>(directory, *domain::Calendar::named("UTC"));
  {
    std::string lines;
    for (const auto& record : all) {
      lines += *encodeText(record, CodingContext::seconds());
      lines.push_back('\n');
    }
    std::ofstream(storage->fileFor(all.front().occurredAt), std::ios::binary) << lines;
  }
  AccessQuery filter;
  filter.text = "view42.METAL";
  filter.includesHousekeeping = true;
  filter.limit = recordCount;
  // grep's count read from a pipe: with its output on /dev/null, grep stops at the first matching line.
  const std::string grep = "grep -c -i -F 'view42.METAL' '" + exported.string() + "'";
  double ours = 0;
  double inMemory = 0;
  double theirs = 0;
  std::int64_t matched = 0;
  std::int64_t counted = 0;
  std::int64_t grepCounted = -1;
  for (auto _ : state) {
    ours += secondsOf([&] {
      auto found = storage->records(filter);
      matched = found ? static_cast<std::int64_t>(found->size()) : -1;
      benchmark::DoNotOptimize(found);
    });
    inMemory += secondsOf([&] {
      counted = 0;
      for (const auto& record : all) counted += filter.matches(record) ? 1 : 0;
      benchmark::DoNotOptimize(counted);
    });
    theirs += secondsOf([&] {
      grepCounted = -1;
      if (FILE* output = ::popen(grep.c_str(), "r")) {
        long long count = -1;
        if (std::fscanf(output, "%lld", &count) == 1) grepCounted = count;
        ::pclose(output);
      }
    });
  }
  if (grepCounted != matched || counted != matched) state.SkipWithError("grep, the journal and the match disagree");
  const auto runs = static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(recordCount);
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["grep_counted"] = static_cast<double>(grepCounted);
  state.counters["ours_ms"] = ours / runs * 1000;
  state.counters["in_memory_ms"] = inMemory / runs * 1000;
  state.counters["grep_ms"] = theirs / runs * 1000;
  state.counters["ratio_to_grep"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(journalTextFilterVersusGrep)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
