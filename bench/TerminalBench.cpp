// Throughput of a terminal session's output path: the scanners every chunk passes through, and the
// headless screen a keyframe feeds (up to 2 MiB of catch-up per keyframe).
#include <benchmark/benchmark.h>

#include <string>

#include "TerminalService/KeyframeScreen.h"
#include "TerminalService/OSCScanner.h"
#include "TerminalService/PrivateModeScanner.h"
#include "core/Bytes.h"

namespace {

// Coloured listing lines with a title report now and then, like a busy shell.
qv::Bytes sampleOutput(std::size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) {
    text += "\x1b[01;34mdirectory-" + std::to_string(line) + "\x1b[0m  \x1b[38;5;196mfile.txt\x1b[0m  plain words here\r\n";
    if (line % 50 == 0) text += "\x1b]0;title " + std::to_string(line) + "\x07";
  }
  text.resize(bytes);
  return qv::Bytes::fromText(text);
}

void BM_OutputScanners(benchmark::State& state) {
  const qv::Bytes output = sampleOutput(65536);
  qv::terminal::OSCScanner osc;
  qv::terminal::PrivateModeScanner modes;
  std::size_t reports = 0;
  for (auto _ : state) {
    osc.scan(output, [&](std::string_view) { ++reports; });
    modes.scan(output);
  }
  benchmark::DoNotOptimize(reports);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(output.size()));
}
BENCHMARK(BM_OutputScanners);

void BM_KeyframeCatchUp(benchmark::State& state) {
  const qv::Bytes output = sampleOutput(2 << 20);
  const qv::terminal::PrivateModeScanner modes;
  for (auto _ : state) {
    qv::terminal::KeyframeScreen screen(120, 40);
    screen.feed(output);
    benchmark::DoNotOptimize(screen.render(modes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(output.size()));
}
BENCHMARK(BM_KeyframeCatchUp)->Unit(benchmark::kMillisecond);

}  // namespace
