// The Journal section's text filter over 300,000 access records, against grep -c over the same records
// exported as tab-separated text: the filter is the journal's own match (path, detail, workspace,
// reference and device name, letter case aside), counted over records held in memory; grep counts the
// matching lines of the export, in the same run. The ratio is the filter's time over grep's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AgentCore/journal/AccessRecord.h"
#include "Velmoran/model/AccessJournalExport.h"

namespace {

using namespace qv;

constexpr std::int64_t recordCount = 300'000;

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

template <class Work>
double secondsOf(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Records as devices leave them: paths in a few hundred files, a device name, now and then a detail.
std::vector<agent::AccessRecord> records() {
  std::vector<agent::AccessRecord> made;
  made.reserve(recordCount);
  const auto now = SystemClock::shared().now();
  for (std::int64_t index = 0; index < recordCount; ++index) {
    agent::AccessSubject subject;
    subject.workspace = "0E4C2B8A-1D2F-4F6A-9B3C-5D7E8F901A2B";
    subject.path = "Sources/App/Views/View" + std::to_string(index % 500) + (index % 7 ? ".swift" : ".Metal");
    if (index % 11 == 0) subject.detail = "npm run build -- --watch";
    made.push_back(agent::AccessRecord{static_cast<std::uint64_t>(index + 1), now, now, domain::DeviceID{"phone"},
                                       index % 2 ? "Anna's phone" : "Tablet", wire::MessageType::readFile,
                                       agent::AccessOutcomeCase::succeeded{}, subject, 1,
                                       agent::AccessProvenance::observed});
  }
  return made;
}

void journalTextFilterVersusGrep(benchmark::State& state) {
  ScratchFolder folder;
  const auto all = records();
  const auto exported = folder.path() / "access-journal.tsv";
  {
    std::ofstream out(exported, std::ios::binary);
    out << app::accessJournalExportText(all, {}, [](Timestamp at) { return std::to_string(floorSeconds(at)); });
  }
  agent::AccessQuery filter;
  filter.text = "view42.METAL";
  filter.includesHousekeeping = true;
  filter.limit = recordCount;
  const std::string grep = "grep -c -i -F 'view42.METAL' '" + exported.string() + "' > /dev/null";
  double ours = 0;
  double theirs = 0;
  std::int64_t matched = 0;
  for (auto _ : state) {
    ours += secondsOf([&] {
      matched = 0;
      for (const auto& record : all) matched += filter.matches(record) ? 1 : 0;
      benchmark::DoNotOptimize(matched);
    });
    theirs += secondsOf([&] { benchmark::DoNotOptimize(std::system(grep.c_str())); });
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(recordCount);
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["ours_ms"] = ours / runs * 1000;
  state.counters["grep_ms"] = theirs / runs * 1000;
  state.counters["ratio_to_grep"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(journalTextFilterVersusGrep)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
