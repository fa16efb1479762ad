// A large file moved between a workspace and a simulated device through the transfer service over loopback
// QUIC, downloaded and uploaded, against scp of the same file from and to a loopback sshd the benchmark
// starts, in one run: the throughput of each and their ratio. Every file lives in a private (0700)
// temporary folder that is removed afterwards.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AgentCore/transfers/TransferService.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "FileService/Transfers.h"
#include "LoopbackScp.h"
#include "contracts/UploadEnvelope.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"

namespace {

namespace fs = std::filesystem;
using qv::concurrency::Async;
using qv::testing::DeviceSimulator;
using qv::wire::MessageType;

constexpr std::int64_t pieceSize = 262'144;

fs::path privateFolder() {
  std::string pattern = (fs::temp_directory_path() / "qv-transfer-bench-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp makes the folder 0700 under a name nobody could have prepared.
  if (::mkdtemp(buffer.data()) == nullptr) return {};
  return fs::path(buffer.data());
}

void writePayload(const fs::path& file, std::int64_t size) {
  std::vector<std::uint8_t> piece(4 * 1024 * 1024);
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  for (std::int64_t written = 0; written < size; written += static_cast<std::int64_t>(piece.size())) {
    for (auto& byte : piece) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      byte = static_cast<std::uint8_t>(seed);
    }
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(size - written, static_cast<std::int64_t>(piece.size())));
    if (::write(out, piece.data(), count) != static_cast<ssize_t>(count)) break;
  }
  ::close(out);
}

qv::Bytes digestOf(const fs::path& file) {
  const int in = ::open(file.c_str(), O_RDONLY);
  auto digest = qv::files::UploadSink::sha256(in);
  ::close(in);
  return digest ? *digest : qv::Bytes();
}

// The whole download in one unpaced chunk answer, each chunk written where it belongs; the bytes received.
Async<std::int64_t> receiveAll(std::shared_ptr<DeviceSimulator> device, qv::contracts::DownloadStartDTO start,
                               fs::path target) {
  const std::int64_t chunks = (start.size + pieceSize - 1) / pieceSize;
  const qv::contracts::TransferChunksRequest asked{start.transfer, 0, chunks, std::nullopt};
  auto stream = co_await device->stream(MessageType::transferChunk, asked);
  if (!stream) co_return -1;
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::int64_t received = 0;
  for (;;) {
    auto frame = co_await (*stream)->next(std::chrono::seconds(30));
    if (!frame || !*frame) break;
    auto chunk = qv::contracts::TransferChunkDTO::decode((*frame)->payload.span());
    if (!chunk) break;
    if (::pwrite(out, chunk->bytes.data.data(), chunk->bytes.size(), chunk->offset) < 0) break;
    received += static_cast<std::int64_t>(chunk->bytes.size());
  }
  ::close(out);
  co_return received;
}

// Begins, sends every piece and finishes; true when the agent placed the file.
Async<bool> sendAll(std::shared_ptr<DeviceSimulator> device, fs::path source, std::int64_t size, qv::Bytes checksum,
                    qv::Uuid workspace) {
  const qv::contracts::BeginUploadRequest begin{workspace,          "uploaded.bin", size, std::move(checksum),
                                               "bench",            std::nullopt,   std::nullopt};
  auto start = co_await device->request<qv::contracts::UploadStartDTO>(MessageType::startUpload, begin);
  if (!start) co_return false;
  const int in = ::open(source.c_str(), O_RDONLY);
  std::vector<std::uint8_t> piece(pieceSize);
  std::uint64_t requestID = 1ull << 40;
  for (std::int64_t offset = 0; offset < size; offset += pieceSize) {
    const auto count = ::pread(in, piece.data(), piece.size(), offset);
    if (count <= 0) break;
    const qv::contracts::UploadChunkEnvelope envelope{
        start->transfer, {offset, qv::Bytes(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(count)))}};
    auto frame = qv::wire::Frame::make(qv::wire::MessageKind::request, qv::wire::FrameFlags::binary, requestID++,
                                       MessageType::transferChunk, envelope.encoded());
    auto sent = co_await device->sendFrame(std::move(frame));
    if (!sent) break;
  }
  ::close(in);
  const qv::contracts::CompleteTransferRequest finish{start->transfer};
  auto node = co_await device->request<qv::contracts::FileNodeDTO>(MessageType::finishTransfer, finish,
                                                                    std::chrono::seconds(120));
  co_return node.has_value();
}

// Seconds and CPU seconds of each direction; the CPU is this process's, which holds both the agent and
// the device, as scp's is that of both its ends.
struct Measured {
  double downloadSeconds = 0;
  double uploadSeconds = 0;
  double downloadCpu = 0;
  double uploadCpu = 0;
};

double selfCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One agent with the transfer service over the workspace, one device greeted with or without wire
// compression; none when the file did not arrive whole either way.
std::optional<Measured> measureTransfers(const fs::path& dir, const fs::path& workspaceFolder, std::int64_t size,
                                         const qv::Bytes& checksum, bool compressed) {
  // As many io threads as the agent's program runs.
  qv::testing::AgentUnderTest agent(qv::testing::AgentUnderTest::Options{.threads = 4});
  auto registry = std::make_shared<qv::agent::WorkspaceRegistry>(std::make_shared<qv::files::InMemoryWorkspaceStorage>(),
                                                                 std::make_shared<qv::agent::FolderBookmarks>(),
                                                                 std::make_shared<qv::files::SystemFileSystem>());
  const auto workspace = registry->add(workspaceFolder, "Bench", qv::domain::AccessPolicy::readWrite)->id;
  qv::agent::TransferService::Settings settings;
  settings.registry = registry;
  settings.guardian = std::make_shared<qv::agent::PathGuard>(std::make_shared<qv::files::SystemFileSystem>());
  settings.executor = qv::concurrency::BlockingIOExecutor::make(agent.executor(), "bench.transfers", 2);
  settings.archiveEntries = dir / "entries";
  agent.registerService(qv::agent::TransferService::make(agent.executor(), std::move(settings)));
  qv::testing::SimulatedDevices devices;
  qv::testing::HelloOptions hello;
  if (!compressed) hello.capabilities.clear();
  auto device = devices.greeted(agent.pairedDevice(), hello);

  Measured measured;
  auto started = std::chrono::steady_clock::now();
  double cpuBefore = selfCpuSeconds();
  const qv::contracts::BeginDownloadRequest begin{workspace.rawValue, "payload.bin", std::nullopt, std::nullopt};
  auto start = devices.await(
      device->request<qv::contracts::DownloadStartDTO>(MessageType::startDownload, begin, std::chrono::seconds(120)));
  std::int64_t received = -1;
  if (start) received = devices.await(receiveAll(device, *start, dir / "downloaded.bin"), std::chrono::minutes(10));
  measured.downloadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  measured.downloadCpu = selfCpuSeconds() - cpuBefore;
  const bool downloaded = received == size && digestOf(dir / "downloaded.bin") == checksum;
  fs::remove(dir / "downloaded.bin");

  started = std::chrono::steady_clock::now();
  cpuBefore = selfCpuSeconds();
  const bool placed = devices.await(sendAll(device, workspaceFolder / "payload.bin", size, checksum, workspace.rawValue),
                                    std::chrono::minutes(10));
  measured.uploadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  measured.uploadCpu = selfCpuSeconds() - cpuBefore;
  fs::remove(workspaceFolder / "uploaded.bin");
  devices.closeAll();
  if (!downloaded || !placed) return std::nullopt;
  return measured;
}

// range(0): megabytes; range(1): 1 when the device asks for wire compression (scp compresses nothing).
void TransferServiceAgainstScp(benchmark::State& state) {
  const std::int64_t megabytes = state.range(0);
  const bool compressed = state.range(1) != 0;
  const std::int64_t size = megabytes * 1024 * 1024;
  const fs::path dir = privateFolder();
  if (dir.empty()) {
    state.SkipWithError("no private temporary folder");
    return;
  }
  const fs::path workspaceFolder = dir / "work";
  fs::create_directories(workspaceFolder);
  fs::create_directories(dir / "ssh");
  writePayload(workspaceFolder / "payload.bin", size);
  const qv::Bytes checksum = digestOf(workspaceFolder / "payload.bin");

  for (auto _ : state) {
    const auto measured = measureTransfers(dir, workspaceFolder, size, checksum, compressed);
    if (!measured) {
      state.SkipWithError("the transfer did not arrive whole");
      break;
    }
    auto daemon = qv::bench::LoopbackSshd::start(dir / "ssh");
    std::optional<qv::bench::ScpMeasurement> scpDown;
    std::optional<qv::bench::ScpMeasurement> scpUp;
    if (daemon) {
      scpDown = daemon->copy(qv::bench::LoopbackSshd::remote(workspaceFolder / "payload.bin"), (dir / "scp-down").string());
      fs::remove(dir / "scp-down");
      scpUp = daemon->copy((workspaceFolder / "payload.bin").string(), qv::bench::LoopbackSshd::remote(dir / "scp-up"));
      fs::remove(dir / "scp-up");
    }
    state.SetIterationTime(measured->downloadSeconds + measured->uploadSeconds);
    const double mb = static_cast<double>(megabytes);
    state.counters["download_MBps"] = mb / measured->downloadSeconds;
    state.counters["upload_MBps"] = mb / measured->uploadSeconds;
    if (!scpDown || !scpUp) {
      state.SkipWithError("scp over a loopback sshd could not run");
      break;
    }
    state.counters["scp_download_MBps"] = mb / scpDown->seconds;
    state.counters["scp_upload_MBps"] = mb / scpUp->seconds;
    state.counters["download_over_scp"] = scpDown->seconds / measured->downloadSeconds;
    state.counters["upload_over_scp"] = scpUp->seconds / measured->uploadSeconds;
    const double gigabytes = mb / 1024;
    const auto scpCpu = [](const qv::bench::ScpMeasurement& scp) { return scp.clientCpu + scp.serverCpu; };
    state.counters["download_cpu_s_per_GB"] = measured->downloadCpu / gigabytes;
    state.counters["upload_cpu_s_per_GB"] = measured->uploadCpu / gigabytes;
    state.counters["scp_download_cpu_s_per_GB"] = scpCpu(*scpDown) / gigabytes;
    state.counters["scp_upload_cpu_s_per_GB"] = scpCpu(*scpUp) / gigabytes;
    const char* mode = compressed ? "with wire compression" : "without wire compression";
    std::printf("download %s %.1f MB/s, scp %.1f MB/s: %.2fx scp (goal 1.5x); CPU %.2f s/GB, scp %.2f s/GB\n", mode,
                mb / measured->downloadSeconds, mb / scpDown->seconds, scpDown->seconds / measured->downloadSeconds,
                measured->downloadCpu / gigabytes, scpCpu(*scpDown) / gigabytes);
    std::printf("upload %s %.1f MB/s, scp %.1f MB/s: %.2fx scp (goal 1.5x); CPU %.2f s/GB, scp %.2f s/GB\n", mode,
                mb / measured->uploadSeconds, mb / scpUp->seconds, scpUp->seconds / measured->uploadSeconds,
                measured->uploadCpu / gigabytes, scpCpu(*scpUp) / gigabytes);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(TransferServiceAgainstScp)
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
