// 200 MB from a loopback server read by a simulated device through a preview tunnel of the agent over
// loopback QUIC, against the same bytes read through `ssh -L` to a loopback sshd the benchmark starts, in
// one run: the throughput of each and their ratio (goal: at least ssh's throughput). The server is a
// process of its own, as a previewed development server is (the agent never tunnels to its own ports).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AgentCore/preview/PreviewAgentService.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "LoopbackScp.h"
#include "PreviewService/HTTPProbe.h"
#include "PreviewService/ListeningSockets.h"
#include "PreviewService/LoopbackConnection.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"

namespace {

namespace fs = std::filesystem;
using qv::concurrency::Async;
using qv::wire::MessageType;

constexpr std::int64_t payloadBytes = 200LL * 1024 * 1024;
// What the device grants the agent, and how much it has read before it credits that much back.
constexpr std::int64_t deviceWindow = 8LL * 1024 * 1024;
constexpr std::int64_t creditStep = 1024 * 1024;

// A forked server on 127.0.0.1 that sends `payloadBytes` to every connection and closes it.
class ByteServer {
 public:
  ByteServer() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listener);
      return;
    }
    port_ = ntohs(address.sin_port);
    pid_ = ::fork();
    if (pid_ == 0) serve(listener);
    ::close(listener);
  }
  ~ByteServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return pid_ > 0 ? port_ : 0; }

 private:
  // In the child: only system calls from here on.
  [[noreturn]] static void serve(int listener) {
    static char piece[256 * 1024];
    for (std::size_t index = 0; index < sizeof piece; ++index) piece[index] = static_cast<char>(index * 131 + 7);
    for (;;) {
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) continue;
      std::int64_t sent = 0;
      while (sent < payloadBytes) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(payloadBytes - sent, sizeof piece));
        const auto written = ::send(connection, piece, size, MSG_NOSIGNAL);
        if (written <= 0) break;
        sent += written;
      }
      ::close(connection);
    }
  }
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Bytes the device read through a tunnel to `port`, crediting as it reads; -1 when the tunnel failed.
Async<std::int64_t> readThroughTunnel(std::shared_ptr<qv::testing::DeviceSimulator> device, std::uint16_t port) {
  auto tunnel = co_await device->stream(
      MessageType::openPreviewTunnel,
      qv::Bytes::fromText(R"({"port":)" + std::to_string(port) + R"(,"window":)" + std::to_string(deviceWindow) + "}"));
  if (!tunnel) co_return -1;
  const auto id = (*tunnel)->requestID();
  auto opened = co_await (*tunnel)->next();
  if (!opened || !*opened) co_return -1;
  auto send = [&](MessageType type, std::string json) {
    return device->sendFrame(qv::wire::Frame::make(qv::wire::MessageKind::request, qv::wire::FrameFlags(), id, type,
                                                   qv::Bytes::fromText(json)));
  };
  // The device has nothing to say: its side is closed at once.
  if (!co_await send(MessageType::previewTunnelHalfClose, "{}")) co_return -1;
  std::int64_t received = 0;
  std::int64_t uncredited = 0;
  bool serverClosed = false;
  for (;;) {
    auto frame = co_await (*tunnel)->next(std::chrono::seconds(60));
    // A credit that reaches the agent after the tunnel ended is answered "PREVIEW_RESET", which may come
    // before the stream's end: once the server closed its side, that is the end too.
    if (!frame) co_return serverClosed ? received : -1;
    if (!*frame) break;
    const auto type = MessageType((*frame)->header.messageType);
    if (type == MessageType::previewTunnelHalfClose) serverClosed = true;
    if (type != MessageType::previewTunnelData) continue;
    received += static_cast<std::int64_t>((*frame)->payload.size());
    uncredited += static_cast<std::int64_t>((*frame)->payload.size());
    if (uncredited >= creditStep) {
      if (!co_await send(MessageType::previewTunnelWindow, R"({"bytes":)" + std::to_string(uncredited) + "}")) co_return -1;
      uncredited = 0;
    }
  }
  co_return received;
}

// Bytes read from a connection to 127.0.0.1:`port` until the far end closes it; -1 when it cannot connect.
std::int64_t readFromLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  std::vector<char> buffer(256 * 1024);
  std::int64_t received = 0;
  for (;;) {
    const auto read = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (read <= 0) break;
    received += read;
  }
  ::close(fd);
  return received;
}

void PreviewTunnelAgainstSshForwarding(benchmark::State& state) {
  ByteServer server;
  if (server.port() == 0) {
    state.SkipWithError("the byte server did not start");
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "qv-preview-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no private temporary folder");
    return;
  }
  const fs::path dir(pattern);
  for (auto _ : state) {
    double tunnelSeconds = 0;
    std::int64_t tunnelled = 0;
    {
      // As many io threads as the agent's program runs.
      qv::testing::AgentUnderTest agent(qv::testing::AgentUnderTest::Options{.threads = 4});
      qv::agent::PreviewAgentService::Parts parts;
      parts.executor = agent.executor();
      parts.connector = qv::preview::makeLoopbackConnector(agent.executor());
      parts.sockets = std::make_shared<const qv::preview::SystemListeningSockets>(::getpid());
      parts.prober = qv::preview::HTTPProbe::make(agent.executor(), qv::preview::makeLoopbackConnector(agent.executor()));
      parts.blocking = qv::concurrency::BlockingIOExecutor::make(agent.executor(), "bench.preview", 1);
      agent.registerService(std::make_shared<qv::agent::PreviewAgentService>(std::move(parts)));
      qv::testing::SimulatedDevices devices;
      auto device = devices.greeted(agent.pairedDevice());
      const auto started = std::chrono::steady_clock::now();
      tunnelled = devices.await(readThroughTunnel(device, server.port()), std::chrono::minutes(10));
      tunnelSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      devices.closeAll();
    }
    if (tunnelled != payloadBytes) {
      state.SkipWithError("the tunnel did not carry every byte");
      break;
    }

    fs::create_directories(dir / "ssh");
    auto daemon = qv::bench::LoopbackSshd::start(dir / "ssh");
    if (!daemon) {
      state.SkipWithError("no sshd to compare with");
      break;
    }
    const auto local = qv::bench::freeTcpPort();
    const pid_t forwarding = daemon->forwardLocalPort(local, server.port());
    if (forwarding <= 0) {
      state.SkipWithError("ssh -L did not come up");
      break;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto forwarded = readFromLoopback(local);
    const double sshSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::kill(forwarding, SIGTERM);
    ::waitpid(forwarding, nullptr, 0);
    if (forwarded != payloadBytes) {
      state.SkipWithError("ssh -L did not carry every byte");
      break;
    }

    const double megabytes = static_cast<double>(payloadBytes) / (1024.0 * 1024.0);
    state.SetIterationTime(tunnelSeconds);
    state.counters["tunnel_MBps"] = megabytes / tunnelSeconds;
    state.counters["ssh_MBps"] = megabytes / sshSeconds;
    state.counters["tunnel_over_ssh"] = sshSeconds / tunnelSeconds;
    std::printf("200 MB through a preview tunnel %.1f MB/s, ssh -L %.1f MB/s: %.2fx ssh (goal at least 1x)\n",
                megabytes / tunnelSeconds, megabytes / sshSeconds, sshSeconds / tunnelSeconds);
  }
  fs::remove_all(dir);
}
BENCHMARK(PreviewTunnelAgainstSshForwarding)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
