// The file search against ripgrep on a 50,000-file tree, and the first page of a 100,000-entry folder.
// Trees are made once per run in a private temporary folder and removed at exit.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FileService/DirectoryEnumeration.h"
#include "FileService/SearchEngine.h"

namespace {

using namespace qv::files;

class BenchTree {
 public:
  explicit BenchTree(const char* name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~BenchTree() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// 50,000 source-like files of about 2 KiB in 500 folders; one line in every 1,000th file holds the needle.
const BenchTree& searchTree() {
  static const BenchTree tree = [] {
    BenchTree made("qv-bench-search");
    std::string body;
    for (int line = 0; line < 40; ++line)
      body += "    let value" + std::to_string(line) + " = compute(input, factor: " + std::to_string(line) + ")\n";
    for (int folder = 0; folder < 500; ++folder) {
      const auto directory = made.path() / ("module" + std::to_string(folder));
      std::filesystem::create_directories(directory);
      for (int file = 0; file < 100; ++file) {
        std::ofstream out(directory / ("Source" + std::to_string(file) + ".swift"));
        out << body;
        if ((folder * 100 + file) % 1000 == 0) out << "    // quorvantelNeedle marks this file\n";
      }
    }
    return made;
  }();
  return tree;
}

double secondsOf(const auto& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ContentSearchVersusRipgrep(benchmark::State& state) {
  const auto& tree = searchTree();
  auto root = *RootFolder::open(tree.path());
  qv::domain::SearchQuery query;
  query.pattern = qv::domain::SearchPatternCase::literal{"quorvantelNeedle"};
  query.scope = qv::domain::SearchScope::contents;
  query.isCaseSensitive = true;
  query.limit = 1000;
  const std::string ripgrep = "rg --count-matches --no-messages quorvantelNeedle '" + tree.path().string() + "' > /dev/null";
  double ours = 0, theirs = 0;
  std::int64_t matches = 0;
  for (auto _ : state) {
    ours += secondsOf([&] {
      (void)SearchEngine{}.search(
          query, FileLocation{root, {}}, std::nullopt,
          [](const std::vector<std::string>& components) { return qv::domain::WorkspacePath{{}, components}; },
          [] { return false; },
          [&](const qv::domain::SearchProgress& item) { matches += qv::is<qv::domain::SearchProgressCase::match>(item); });
    });
    theirs += secondsOf([&] { benchmark::DoNotOptimize(std::system(ripgrep.c_str())); });
  }
  state.counters["matches"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["ripgrep_s"] = theirs / static_cast<double>(state.iterations());
  state.counters["ratio_to_ripgrep"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_ContentSearchVersusRipgrep)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstPageOfAHundredThousandEntryFolder(benchmark::State& state) {
  static const BenchTree tree = [] {
    BenchTree made("qv-bench-listing");
    for (int index = 0; index < 100'000; ++index) std::ofstream(made.path() / ("file" + std::to_string(index) + ".txt"));
    return made;
  }();
  auto root = *RootFolder::open(tree.path());
  for (auto _ : state) {
    auto entries = enumerateDirectory(FileLocation{root, {}});
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_FirstPageOfAHundredThousandEntryFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
