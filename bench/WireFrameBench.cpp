// Frame encode and extract throughput, against a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "WireProtocol/Frame.h"

namespace {

using qv::wire::Frame;
using qv::wire::FrameFlags;
using qv::wire::MessageKind;
using qv::wire::MessageType;

qv::Bytes payloadOf(std::size_t size) {
  qv::Bytes payload;
  payload.data.resize(size);
  for (std::size_t index = 0; index < size; ++index) payload.data[index] = static_cast<std::uint8_t>(index * 31);
  return payload;
}

void WireFrameEncodeExtract(benchmark::State& state) {
  const Frame frame = Frame::make(MessageKind::streamItem, FrameFlags::binary, 42, MessageType::terminalOutput,
                                  payloadOf(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    const qv::Bytes wire = frame.encoded();
    auto extracted = Frame::extract(wire, 4 * 1024 * 1024);
    benchmark::DoNotOptimize(extracted);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame.header.frameLength());
}
BENCHMARK(WireFrameEncodeExtract)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// The floor: encode and extract each copy the payload once, so two copies of the frame's bytes.
void WireFrameMemcpyBaseline(benchmark::State& state) {
  const std::size_t size = qv::wire::FrameHeader::size + static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> source(size, 0x5A);
  for (auto _ : state) {
    std::vector<std::uint8_t> first(size);
    std::memcpy(first.data(), source.data(), size);
    std::vector<std::uint8_t> second(size);
    std::memcpy(second.data(), first.data(), size);
    benchmark::DoNotOptimize(second.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(WireFrameMemcpyBaseline)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace
