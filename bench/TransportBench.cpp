// Throughput of one link over loopback QUIC against scp of the same file over a loopback sshd that the
// benchmark starts, in one run: the ratio, and CPU time per megabyte on each side.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <type_traits>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackScp.h"
#include "support/TestCertificates.h"
#include "TransportKit/NetworkLink.h"
#include "TransportKit/quic/QuicListener.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qv::transport;
using qv::concurrency::Async;

struct Measurement {
  double seconds = 0;
  double senderCpu = 0;    // seconds
  double receiverCpu = 0;  // seconds
};

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// An io_context on one thread of its own, so its CPU time is that thread's.
class Side {
 public:
  Side() : guard_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  ~Side() {
    guard_.reset();
    context_.stop();
    thread_.join();
  }
  qv::concurrency::Executor executor() { return context_.get_executor(); }
  double cpu() {
    auto reading = []() -> Async<double> { co_return threadCpuSeconds(); };
    return asio::co_spawn(context_, reading(), asio::use_future).get();
  }
  template <class T>
  T run(Async<T> operation) {
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(context_, std::move(operation), asio::use_future).get();
    } else {
      auto boxed = [](Async<T> inner) -> Async<std::optional<T>> { co_return co_await std::move(inner); };
      return std::move(*asio::co_spawn(context_, boxed(std::move(operation)), asio::use_future).get());
    }
  }
  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

Async<bool> sendAll(std::shared_ptr<Channel> channel, const std::vector<std::uint8_t>* file, std::size_t first,
                    std::size_t stride, std::size_t frameSize) {
  for (std::size_t offset = first * frameSize; offset < file->size(); offset += stride * frameSize) {
    const std::size_t size = std::min(frameSize, file->size() - offset);
    qv::Bytes payload(std::span<const std::uint8_t>(file->data() + offset, size));
    auto frame = qv::wire::Frame::make(qv::wire::MessageKind::streamItem, qv::wire::FrameFlags::binary, 1,
                                       std::uint16_t{0x0302}, std::move(payload));
    auto sent = co_await channel->send(std::move(frame));
    if (!sent) co_return false;
  }
  co_return true;
}

Async<std::uint64_t> receiveAll(std::shared_ptr<NetworkLink> link, std::uint64_t total) {
  auto incoming = co_await link->incomingChannels();
  auto channel = co_await incoming.next();
  if (!channel) co_return 0;
  std::uint64_t received = 0;
  FrameInbound inbound = (*channel)->inbound();
  while (received < total) {
    auto frame = co_await inbound.next();
    if (!frame || !*frame) break;
    received += (*frame)->payload.size();
  }
  co_return received;
}

Measurement measureLink(const std::vector<std::uint8_t>& file) {
  auto agent = qv::testing::makeTestIdentity(qv::testing::TestKeyKind::p256, "agent");
  auto device = qv::testing::makeTestIdentity(qv::testing::TestKeyKind::p256, "device");
  Side agentSide;
  Side deviceSide;
  quic::ListenerConfig config;
  config.identity = agent.identity;
  config.decide = [key = device.publicKey](std::span<const std::uint8_t> peer) { return qv::Bytes(peer) == key; };
  auto listener = *quic::QuicListener::make(agentSide.executor(), config);
  auto accepted = listener->connections();
  quic::ClientConfig clientConfig;
  clientConfig.identity = device.identity;
  clientConfig.pinnedAgentKey = agent.publicKey;
  auto connection = quic::makeClientConnection(deviceSide.executor(), "127.0.0.1", listener->port(), clientConfig);
  auto deviceLink = NetworkLink::make(deviceSide.executor(), connection, qv::domain::DeviceID("agent"), {}, true,
                                      qv::domain::NetworkPath::localNetwork, SendPriorities::standard());
  deviceSide.run(deviceLink->start(NetworkLink::connectDeadline));
  auto serverConnection = *agentSide.run(accepted.next());
  auto agentLink = NetworkLink::make(agentSide.executor(), serverConnection, qv::domain::DeviceID("device"), {}, false,
                                     qv::domain::NetworkPath::localNetwork, SendPriorities::standard());
  agentSide.run(agentLink->start(NetworkLink::connectDeadline));
  auto channel = *deviceSide.run(deviceLink->openChannel(ChannelPurpose::bulk));

  const double senderBefore = deviceSide.cpu();
  const double receiverBefore = agentSide.cpu();
  const auto started = std::chrono::steady_clock::now();
  auto receiving = asio::co_spawn(agentSide.context(), receiveAll(agentLink, file.size()), asio::use_future);
  constexpr std::size_t senders = 8;
  std::vector<std::future<bool>> sending;
  for (std::size_t index = 0; index < senders; ++index) {
    sending.push_back(asio::co_spawn(deviceSide.context(), sendAll(channel, &file, index, senders, 256 * 1024),
                                     asio::use_future));
  }
  for (auto& sent : sending) sent.get();
  const std::uint64_t received = receiving.get();
  Measurement measurement;
  measurement.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  measurement.senderCpu = deviceSide.cpu() - senderBefore;
  measurement.receiverCpu = agentSide.cpu() - receiverBefore;
  if (received != file.size()) std::fprintf(stderr, "link transfer incomplete: %llu bytes\n", static_cast<unsigned long long>(received));
  deviceSide.run(deviceLink->close());
  listener->stop();
  return measurement;
}

std::optional<Measurement> measureScp(const fs::path& dir, const fs::path& file) {
  auto daemon = qv::bench::LoopbackSshd::start(dir);
  if (!daemon) return std::nullopt;
  auto copied = daemon->copy(file.string(), qv::bench::LoopbackSshd::remote(dir / "copy"));
  if (!copied || !fs::exists(dir / "copy") || fs::file_size(dir / "copy") != fs::file_size(file)) return std::nullopt;
  return Measurement{copied->seconds, copied->clientCpu, copied->serverCpu};
}

void TransportLinkAgainstScp(benchmark::State& state) {
  const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("qv-transport-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::uint8_t> file(megabytes * 1024 * 1024);
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (auto& byte : file) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    byte = static_cast<std::uint8_t>(seed);
  }
  {
    std::ofstream out(dir / "payload", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  for (auto _ : state) {
    const Measurement link = measureLink(file);
    const auto scp = measureScp(dir, dir / "payload");
    state.SetIterationTime(link.seconds);
    const double mb = static_cast<double>(megabytes);
    state.counters["link_MBps"] = mb / link.seconds;
    state.counters["link_send_cpu_ms_per_MB"] = link.senderCpu * 1000 / mb;
    state.counters["link_receive_cpu_ms_per_MB"] = link.receiverCpu * 1000 / mb;
    if (scp) {
      state.counters["scp_MBps"] = mb / scp->seconds;
      state.counters["scp_client_cpu_ms_per_MB"] = scp->senderCpu * 1000 / mb;
      state.counters["scp_server_cpu_ms_per_MB"] = scp->receiverCpu * 1000 / mb;
      state.counters["link_over_scp"] = scp->seconds / link.seconds;
      std::printf("link %.1f MB/s, scp %.1f MB/s: %.2fx scp\n", mb / link.seconds, mb / scp->seconds,
                  scp->seconds / link.seconds);
    } else {
      state.SkipWithError("scp over a loopback sshd could not run");
    }
  }
  fs::remove_all(dir);
}

BENCHMARK(TransportLinkAgainstScp)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
