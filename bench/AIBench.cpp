// The AI payloads and screen readers: decoding and re-encoding 100,000 transcript entries against
// `jq -c .` over the same JSON lines, printed as a ratio in one run (the goal is at most 1), and the
// request detector over 10,000 screens, in screens per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "contracts/AITranscriptContracts.h"
#include "core/Coder.h"
#include "domain/RequestDetector.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

// A session's worth of entries of every kind, as a tool's run produces them.
std::vector<std::string> transcriptLines(std::size_t count) {
  using namespace domain::TranscriptEntryCase;
  const auto at = timestampFromMicroseconds(1'765'000'000'000'000);
  const domain::ApprovalRequest request{domain::ApprovalID{Uuid::random()},
                                        domain::ProposedActionCase::runCommand{"npm test -- --watch=false"},
                                        "Run the test suite?",
                                        domain::ApprovalRisk::medium,
                                        domain::DetectionConfidence::heuristic,
                                        std::nullopt};
  const auto change = domain::FileChange::created(
      "src/parser.ts", "export function parse(text: string) {\n  return text.trim();\n}\n");
  const domain::ToolBackgroundTask task(
      domain::ToolBackgroundTask::Kind::agent, "Review the parser", "reviewer",
      domain::ToolBackgroundTask::State::running,
      {{"Read src/parser.ts", domain::ToolBackgroundTask::Step::Outcome::done, at}}, std::nullopt);
  std::vector<std::string> lines;
  lines.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    const domain::EntryID id{Uuid::random()};
    domain::TranscriptEntry entry;
    switch (index % 6) {
      case 0:
        entry = userMessage{id, "Fix the failing parser test and keep the public API unchanged.", false, at};
        break;
      case 1:
        entry = assistantMessage{
            id, "The test fails because the parser keeps trailing spaces; I will trim them.", false, at};
        break;
      case 2:
        entry = toolCall{id, "Bash", "npm test -- parser", at};
        break;
      case 3:
        entry = approval{id, request, domain::ApprovalDecision::approve, at};
        break;
      case 4:
        entry = fileChange{id, change, at};
        break;
      default:
        entry = backgroundTask{id, task, at};
        break;
    }
    lines.push_back(encodeText(contracts::toDTO(entry), CodingContext::wire()).value());
  }
  return lines;
}

void TranscriptEntriesAgainstJq(benchmark::State& state) {
  const auto lines = transcriptLines(100'000);
  const auto folder = std::filesystem::temp_directory_path() / ("qv-ai-bench-" + Uuid::random().text());
  std::filesystem::create_directories(folder);
  const auto file = folder / "entries.jsonl";
  {
    std::ofstream out(file);
    for (const auto& line : lines) out << line << '\n';
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    std::size_t bytes = 0;
    for (const auto& line : lines) {
      auto entry = decodeText<contracts::TranscriptEntryDTO>(line, CodingContext::wire());
      auto text = encodeText(*entry, CodingContext::wire());
      bytes += text->size();
    }
    benchmark::DoNotOptimize(bytes);
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    const auto command = "jq -c . '" + file.string() + "' > /dev/null";
    const auto anchorStart = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("jq did not run");
    const double anchor = std::chrono::duration<double>(Clock::now() - anchorStart).count();
    state.SetIterationTime(ours);
    state.counters["jq_seconds"] = anchor;
    state.counters["ratio_to_jq"] = ours / anchor;
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(TranscriptEntriesAgainstJq)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

std::vector<std::string> fixtureScreens() {
  const char* root = std::getenv("QV_SOURCE_DIR");
  std::vector<std::string> screens;
  const auto folder = std::filesystem::path(root ? root : ".") / "tests/domain/screens";
  if (!std::filesystem::is_directory(folder)) return screens;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    // The screens, not the terminal bytes some were rendered from.
    if (file.path().extension() != ".txt") continue;
    std::ifstream in(file.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    screens.push_back(text.str());
  }
  return screens;
}

void DetectorOverScreens(benchmark::State& state) {
  const auto fixtures = fixtureScreens();
  if (fixtures.empty()) {
    state.SkipWithError("no screens: set QV_SOURCE_DIR to the source folder");
    return;
  }
  const domain::RequestDetector detector;
  constexpr std::size_t screens = 10'000;
  for (auto _ : state) {
    std::size_t found = 0;
    for (std::size_t index = 0; index < screens; ++index)
      found += detector.detect(fixtures[index % fixtures.size()]).has_value();
    benchmark::DoNotOptimize(found);
  }
  state.counters["screens_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * screens), benchmark::Counter::kIsRate);
}
BENCHMARK(DetectorOverScreens)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
