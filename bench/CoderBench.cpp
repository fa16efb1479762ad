// Throughput of the JSON coder on a representative record, in records per second, and the encoding of
// a git history page of 200 commits, in bytes per second.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "contracts/GitHistoryContracts.h"
#include "core/Coder.h"

namespace {

QV_ENUM(Kind, file, directory, symbolicLink)

struct Node {
  qv::Id<struct NodeIDTag, qv::Uuid> id;
  std::string name;
  std::vector<std::string> components;
  Kind kind{};
  std::optional<std::uint64_t> size;
  qv::Timestamp modifiedAt;
  bool isHidden = false;
  std::optional<std::string> symbolicLinkTarget;
  friend bool operator==(const Node&, const Node&) = default;
};
QV_RECORD(Node, id, name, components, kind, size, modifiedAt, isHidden, symbolicLinkTarget)

Node sample() {
  return Node{.id = {qv::Uuid::random()},
              .name = "ContentView.swift",
              .components = {"Sources", "App", "Views", "ContentView.swift"},
              .kind = Kind::file,
              .size = 18'342,
              .modifiedAt = qv::timestampFromMicroseconds(1'765'000'000'123'000),
              .isHidden = false,
              .symbolicLinkTarget = std::nullopt};
}

void encodeRecord(benchmark::State& state) {
  const Node node = sample();
  for (auto _ : state) {
    auto text = qv::encodeText(node);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(encodeRecord);

void decodeRecord(benchmark::State& state) {
  const std::string text = qv::encodeText(sample()).value();
  for (auto _ : state) {
    auto node = qv::decodeText<Node>(text);
    benchmark::DoNotOptimize(node);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(decodeRecord);

// A page shaped like the history benchmark's: one parent each, no body, refs on the newest only.
qv::contracts::GitHistoryPageDTO historyPage() {
  const auto objectName = [](int number) {
    char text[41];
    std::snprintf(text, sizeof text, "%08x%032x", number * 2654435761u, number);
    return std::string(text);
  };
  qv::contracts::GitHistoryPageDTO page{.workspace = qv::Uuid::random(), .commits = {}, .cursor = "200"};
  for (int index = 0; index < 200; ++index) {
    const qv::contracts::GitSignatureDTO signature{
        .name = "Bench", .email = "bench@example.org",
        .date = qv::timestampFromMicroseconds((1'700'100'000LL - index) * 1'000'000)};
    qv::contracts::GitCommitDTO commit{.id = objectName(100'000 - index),
                                       .summary = "change " + std::to_string(100'000 - index),
                                       .body = std::nullopt,
                                       .author = signature,
                                       .committer = signature,
                                       .parents = {objectName(99'999 - index)},
                                       .refs = {}};
    if (index == 0)
      commit.refs = {{qv::contracts::GitCommitRefDTO::Kind::head, "HEAD"},
                     {qv::contracts::GitCommitRefDTO::Kind::local, "main"}};
    page.commits.push_back(std::move(commit));
  }
  return page;
}

void encodeHistoryPage(benchmark::State& state) {
  const auto page = historyPage();
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = qv::encodeText(page);
    size = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(encodeHistoryPage)->Unit(benchmark::kMicrosecond);

}  // namespace
