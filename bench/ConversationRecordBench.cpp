// Conversation record following, each printed as a ratio against a common tool in the same run:
// - the time from a line appended to a Claude record to its transcript entry reaching the session,
//   against `tail -F` of the same file printing that line (goal: at most 2);
// - reading a 100 MB Claude record from its start into transcript entries, against
//   `jq -c 'select(.type=="assistant")'` over the same file (goal: at most 1).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AIService/readers/ClaudeRecordReader.h"
#include "AIService/records/ConversationRecordFollower.h"
#include "AIService/records/RecordFile.h"
#include "core/Uuid.h"
#include "platform/processes/ProcessInspector.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using qv::concurrency::Async;

std::string assistantLine(std::size_t index, const std::string& text) {
  return R"({"type":"assistant","uuid":")" + qv::Uuid::random().text() +
         R"(","timestamp":"2026-12-18T05:00:00.000Z","sessionId":"bench","message":{"role":"assistant","content":[{"type":"text","text":")" +
         text + " " + std::to_string(index) + R"("}]}})" + "\n";
}

std::string userLine(std::size_t index) {
  return R"({"type":"user","uuid":")" + qv::Uuid::random().text() +
         R"(","timestamp":"2026-12-18T05:00:00.000Z","sessionId":"bench","message":{"role":"user","content":"please look at file )" +
         std::to_string(index) + R"("}})" + "\n";
}

void append(const fs::path& file, const std::string& text) {
  std::ofstream stream(file, std::ios::binary | std::ios::app);
  stream << text;
}

// The Claude reader and source over one fixed file.
class BenchFormat final : public qv::ai::ConversationRecordFormat {
 public:
  explicit BenchFormat(fs::path file) : file_(std::move(file)) {}
  const std::string& tool() const override { return claude_.tool(); }
  std::optional<fs::path> recordURL(const std::string&, const qv::ai::ConversationProcess&) const override { return file_; }
  std::unique_ptr<qv::ai::ConversationRecordReader> makeReader() const override { return claude_.makeReader(); }
  std::unique_ptr<qv::ai::ConversationRecordSource> makeSource(const fs::path& url, const std::string& key) const override {
    return claude_.makeSource(url, key);
  }
  bool recordsInterruptions() const override { return false; }

 private:
  qv::ai::ClaudeRecord claude_;
  fs::path file_;
};

class FixedStore final : public qv::ai::ConversationStore {
 public:
  const std::string& tool() const override { return tool_; }
  qv::ai::KeyPrecision precision() const override { return qv::ai::KeyPrecision::exact; }
  std::optional<std::string> key(const qv::ai::ConversationProcess&, const qv::platform::ProcessInspecting&) const override {
    return std::string("bench");
  }
  std::vector<std::string> continuation(const std::string& key) const override { return {"--resume", key}; }

 private:
  std::string tool_ = "claude";
};

// Notes when a live entry arrives.
class ArrivalSession final : public qv::ai::FollowedSession {
 public:
  std::string logName() const override { return "bench"; }
  Async<qv::domain::AISessionState> state() override { co_return qv::domain::AISessionStateCase::working{}; }
  Async<std::optional<qv::terminal::TypedInput>> typedInput() override { co_return std::nullopt; }
  Async<void> toolDeclared(std::optional<qv::ai::ToolWaiting>) override { co_return; }
  Async<void> foundConversation(std::string, std::optional<std::string>) override { co_return; }
  Async<void> ingestRecord(std::vector<qv::domain::TranscriptEntry> entries, qv::ai::RecordImages, bool) override {
    if (!entries.empty()) {
      // The time first: the bench thread reads it as soon as the count moves.
      arrivedAt.store(Clock::now().time_since_epoch().count());
      arrived += static_cast<int>(entries.size());
    }
    co_return;
  }
  Async<void> startNewConversation() override { co_return; }
  Async<void> toolTurnInRecord() override { co_return; }
  Async<void> turnEndInRecord() override { co_return; }
  Async<void> rejoinCheck(bool) override { co_return; }
  std::atomic<int> arrived{0};
  std::atomic<Clock::rep> arrivedAt{0};
};

// Waits until `ready` or 10 s; false when it never became true.
template <class Ready>
bool waitFor(Ready ready) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

constexpr int appends = 21;

void ClaudeRecordLineToEntryAgainstTailF(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("qv-record-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const auto ours = folder / "ours.jsonl";
  const auto theirs = folder / "theirs.jsonl";
  append(ours, userLine(0));
  append(theirs, userLine(0));
  for (auto _ : state) {
    asio::io_context context;
    auto work = asio::make_work_guard(context);
    std::thread runner([&] { context.run(); });
    auto session = std::make_shared<ArrivalSession>();
    auto follower = qv::ai::ConversationRecordFollower::make(
        context.get_executor(), {session, static_cast<std::int32_t>(::getpid()), std::make_shared<FixedStore>(),
                                 std::make_shared<BenchFormat>(ours), std::make_shared<qv::platform::ProcfsProcessInspector>(),
                                 std::chrono::milliseconds(1000), nullptr, nullptr, std::chrono::milliseconds(1500)});
    qv::concurrency::CancelSource cancel;
    asio::co_spawn(context, follower->run(cancel.get_token()), asio::detached);
    if (!waitFor([&] { return session->arrived.load() > 0; })) {
      state.SkipWithError("the follower never read the record's history");
      break;
    }
    std::vector<double> ourLatencies;
    for (int index = 1; index <= appends; ++index) {
      const int before = session->arrived.load();
      const auto start = Clock::now();
      append(ours, assistantLine(static_cast<std::size_t>(index), "appended"));
      if (!waitFor([&] { return session->arrived.load() > before; })) break;
      ourLatencies.push_back(std::chrono::duration<double, std::micro>(
                                 Clock::duration(session->arrivedAt.load()) - start.time_since_epoch())
                                 .count());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    cancel.request_stop();
    work.reset();
    context.stop();
    runner.join();
    if (ourLatencies.size() != appends) {
      state.SkipWithError("an appended line never reached the session");
      break;
    }

    // tail -F prints each appended line; its latency is the time until the line comes out of its pipe.
    const std::string command = "exec tail -n 0 -F '" + theirs.string() + "' 2>/dev/null";
    FILE* tail = ::popen(command.c_str(), "r");
    if (tail == nullptr) {
      state.SkipWithError("tail did not start");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> tailLatencies;
    char buffer[4096];
    for (int index = 1; index <= appends; ++index) {
      const auto start = Clock::now();
      append(theirs, assistantLine(static_cast<std::size_t>(index), "appended"));
      if (std::fgets(buffer, sizeof buffer, tail) == nullptr) break;
      while (std::string_view(buffer).find('\n') == std::string_view::npos && std::fgets(buffer, sizeof buffer, tail)) {
      }
      tailLatencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::system(("pkill -P " + std::to_string(::getpid()) + " -x tail").c_str());
    ::pclose(tail);
    if (tailLatencies.size() != appends) {
      state.SkipWithError("tail did not print every line");
      break;
    }
    const double mine = median(ourLatencies);
    const double anchor = median(tailLatencies);
    state.SetIterationTime(mine / 1e6);
    state.counters["ours_us"] = mine;
    state.counters["tail_F_us"] = anchor;
    state.counters["ratio_to_tail_F"] = mine / anchor;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(ClaudeRecordLineToEntryAgainstTailF)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void ClaudeRecordReadAgainstJq(benchmark::State& state) {
  const fs::path file = fs::temp_directory_path() / ("qv-record-bench-" + std::to_string(::getpid()) + ".jsonl");
  {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    const std::string padding(300, 'x');
    std::size_t written = 0;
    for (std::size_t index = 0; written < 100'000'000; ++index) {
      const auto line = index % 2 == 0 ? userLine(index) : assistantLine(index, "a reply with some text " + padding);
      stream << line;
      written += line.size();
    }
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    qv::ai::RecordFile record(file);
    qv::ai::ClaudeRecordReader reader;
    const auto lines = record.readNewLines();
    const auto entries = reader.read(lines.lines);
    benchmark::DoNotOptimize(entries.size());
    const double mine = std::chrono::duration<double>(Clock::now() - start).count();
    if (entries.empty()) {
      state.SkipWithError("the record gave no entries");
      break;
    }
    const auto anchorStart = Clock::now();
    const std::string command = "jq -c 'select(.type==\"assistant\")' '" + file.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("jq failed");
      break;
    }
    const double anchor = std::chrono::duration<double>(Clock::now() - anchorStart).count();
    state.SetIterationTime(mine);
    state.counters["entries"] = static_cast<double>(entries.size());
    state.counters["jq_s"] = anchor;
    state.counters["ratio_to_jq"] = mine / anchor;
  }
  std::error_code ignored;
  fs::remove(file, ignored);
}
BENCHMARK(ClaudeRecordReadAgainstJq)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
