// The file requests as a device makes them: a content search of a 50,000-file tree through the search
// service (engine, stream and encoding) against ripgrep in the same run, and the first page of a
// 100,000-entry folder through the file service. Trees live in a private temporary folder for the
// benchmark's run only.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "AgentCore/files/FileService.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/SearchAgentService.h"
#include "WireProtocol/WireCodec.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::agent;

// A folder made for one benchmark and removed with everything in it when the benchmark ends.
class PrivateTree {
 public:
  explicit PrivateTree(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
    path_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  ~PrivateTree() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  PrivateTree(const PrivateTree&) = delete;
  PrivateTree& operator=(const PrivateTree&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The agent's side: io threads, a registry sharing one folder, and the two services over it.
struct Agent {
  explicit Agent(const fs::path& folder) {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { context.run(); });
    workspace = registry->add(folder, "Bench", domain::AccessPolicy::readWrite)->id;
    auto guard = std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>());
    FileService::Parts parts;
    parts.executor = context.get_executor();
    parts.registry = registry;
    parts.guardian = guard;
    parts.blocking = concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.blocking-io", 4);
    parts.now = [] { return SystemClock::shared().now(); };
    parts.watcher = files::DirectoryWatcher::make(context.get_executor(), std::chrono::milliseconds(300));
    fileService = FileService::make(std::move(parts));
    search = std::make_shared<SearchAgentService>(
        context.get_executor(), registry, guard,
        concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.blocking-io", 2),
        std::make_shared<files::SystemFileSystem>());
  }
  ~Agent() {
    fileService.reset();
    search.reset();
    work.reset();
    context.stop();
    for (auto& thread : threads) thread.join();
  }

  template <class T>
  T await(concurrency::Async<T> operation) {
    return asio::co_spawn(context, std::move(operation), asio::use_future).get();
  }
  ServiceRequest request(wire::MessageType type, const std::string& json) const {
    ServiceRequest made;
    made.messageType = type;
    made.payload = Bytes::fromText(json);
    made.session = SessionContext::make(domain::DeviceID{"BENCH"}, domain::CapabilitySet::files, ConnectionID{});
    return made;
  }
  // Every item of a streamed answer; the number of items.
  std::int64_t drain(ServiceOutcome outcome) {
    auto* stream = std::get_if<ServiceOutcomeCase::stream>(&outcome);
    if (!stream) return -1;
    std::int64_t items = 0;
    for (;;) {
      auto next = await(stream->items.next());
      if (!next || !*next) return items;
      ++items;
    }
  }

  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
  std::vector<std::thread> threads;
  std::shared_ptr<WorkspaceRegistry> registry = std::make_shared<WorkspaceRegistry>(
      std::make_shared<files::InMemoryWorkspaceStorage>(), std::make_shared<FolderBookmarks>(),
      std::make_shared<files::SystemFileSystem>());
  domain::WorkspaceID workspace;
  std::shared_ptr<FileService> fileService;
  std::shared_ptr<SearchAgentService> search;
};

double secondsOf(const auto& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SearchRequestVersusRipgrep(benchmark::State& state) {
  PrivateTree tree("qv-bench-search-requests");
  std::string body;
  for (int line = 0; line < 40; ++line)
    body += "    let value" + std::to_string(line) + " = compute(input, factor: " + std::to_string(line) + ")\n";
  for (int folder = 0; folder < 500; ++folder) {
    const auto directory = tree.path() / ("module" + std::to_string(folder));
    fs::create_directories(directory);
    for (int file = 0; file < 100; ++file) {
      std::ofstream out(directory / ("Source" + std::to_string(file) + ".swift"));
      out << body;
      if ((folder * 100 + file) % 1000 == 0) out << "    // quorvantelNeedle marks this file\n";
    }
  }
  Agent agent(tree.path());
  const std::string json = R"({"workspace":")" + agent.workspace.rawValue.text() +
                           R"(","subpath":[],"query":"quorvantelNeedle","scope":"contents","isRegularExpression":false,)"
                           R"("isCaseSensitive":true,"fileExtensions":[],"respectsIgnoreFiles":true,"limit":1000})";
  const std::string ripgrep = "rg --line-number --no-messages quorvantelNeedle '" + tree.path().string() + "' > /dev/null";
  double ours = 0, theirs = 0;
  std::int64_t items = 0;
  for (auto _ : state) {
    ours += secondsOf([&] { items = agent.drain(agent.await(agent.search->handle(agent.request(wire::MessageType::search, json)))); });
    theirs += secondsOf([&] { benchmark::DoNotOptimize(std::system(ripgrep.c_str())); });
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["items"] = static_cast<double>(items);
  state.counters["ours_s"] = ours / runs;
  state.counters["ripgrep_s"] = theirs / runs;
  state.counters["ratio_to_ripgrep"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_SearchRequestVersusRipgrep)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstListingPageOfAHundredThousandEntryFolder(benchmark::State& state) {
  PrivateTree tree("qv-bench-listing-requests");
  for (int index = 0; index < 100'000; ++index) std::ofstream(tree.path() / ("file" + std::to_string(index) + ".txt"));
  Agent agent(tree.path());
  const std::string json = R"({"workspace":")" + agent.workspace.rawValue.text() + R"(","path":"","limit":100})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto outcome = agent.await(agent.fileService->handle(agent.request(wire::MessageType::listDirectory, json)));
    auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome);
    bytes = response ? response->payload.size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FirstListingPageOfAHundredThousandEntryFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
