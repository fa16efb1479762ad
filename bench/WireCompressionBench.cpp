// Compression and inflation of a typical 64 KiB terminal payload.
#include <benchmark/benchmark.h>

#include <string>

#include "WireProtocol/PayloadCompression.h"

namespace {

using qv::wire::PayloadCompression::compress;
using qv::wire::PayloadCompression::decompress;

// Coloured build output: what a terminal session mostly streams.
qv::Bytes terminalPayload() {
  std::string text;
  int line = 0;
  while (text.size() < 64 * 1024) {
    text += "\x1b[1m\x1b[32m[" + std::to_string(line % 100) + "%]\x1b[0m Building CXX object src/module" +
            std::to_string(line % 17) + "/CMakeFiles/qv_module.dir/File" + std::to_string(line) + ".cpp.o\r\n";
    if (line % 9 == 0) text += "\x1b[33mwarning:\x1b[0m unused variable 'index' [-Wunused-variable]\r\n";
    ++line;
  }
  text.resize(64 * 1024);
  return qv::Bytes::fromText(text);
}

void WireCompressTerminalPayload(benchmark::State& state) {
  const qv::Bytes payload = terminalPayload();
  std::size_t compressedSize = 0;
  for (auto _ : state) {
    auto compressed = compress(payload);
    compressedSize = compressed ? compressed->size() : payload.size();
    benchmark::DoNotOptimize(compressed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
  state.counters["ratio"] = static_cast<double>(compressedSize) / static_cast<double>(payload.size());
}
BENCHMARK(WireCompressTerminalPayload);

void WireInflateTerminalPayload(benchmark::State& state) {
  const qv::Bytes payload = terminalPayload();
  const qv::Bytes compressed = *compress(payload);
  for (auto _ : state) {
    auto inflated = decompress(compressed);
    benchmark::DoNotOptimize(inflated);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(WireInflateTerminalPayload);

}  // namespace
