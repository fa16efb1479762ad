// Throughput of the JSON coder on a representative record, in records per second.
#include <benchmark/benchmark.h>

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

}  // namespace
