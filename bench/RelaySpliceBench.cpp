// Datagrams per second through a relay splice against socat forwarding the same UDP stream on loopback,
// printed as a ratio in one run (goal: at least 1). A plain socket stands in for the node's datagram
// entry: it takes the splice's binding, answers it and then sends the stream to the splice, which hands
// it to a socket standing in for the listener. socat gets the same stream and forwards it to the same
// kind of socket. Each side's rate is what arrived over the time from the first send to the last arrival.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AgentCore/reachability/RelaySpliceBridge.h"
#include "TransportKit/paths/RelayPacket.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int datagrams = 50000;
constexpr std::size_t datagramSize = 1200;

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = at(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    int buffer = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  static sockaddr_in at(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }
  void limit(std::chrono::milliseconds wait) const {
    timeval value{0, static_cast<suseconds_t>(std::chrono::microseconds(wait).count())};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Sends the stream from `from` to `to` while a thread counts what reaches `sink`; the rate of arrivals.
double rate(const Socket& from, const sockaddr_in& to, const Socket& sink) {
  sink.limit(300ms);
  int arrived = 0;
  Clock::time_point last;
  std::thread counting([&] {
    std::vector<std::uint8_t> buffer(65536);
    while (::recv(sink.fd(), buffer.data(), buffer.size(), 0) > 0) {
      ++arrived;
      last = Clock::now();
    }
  });
  const std::vector<std::uint8_t> datagram(datagramSize, 0x5A);
  const auto start = Clock::now();
  for (int index = 0; index < datagrams; ++index) {
    ::sendto(from.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A short breath now and then, so neither forwarder only measures its socket buffers overflowing.
    if (index % 64 == 63) std::this_thread::sleep_for(20us);
  }
  counting.join();
  const double seconds = std::chrono::duration<double>(last - start).count();
  return seconds > 0 ? arrived / seconds : 0;
}

void SpliceAgainstSocat(benchmark::State& state) {
  if (!std::filesystem::exists("/usr/bin/socat")) {
    state.SkipWithError("socat is not installed: scripts/setup adds it");
    return;
  }
  asio::io_context context;
  auto guard = asio::make_work_guard(context);
  std::vector<std::thread> runners;
  for (int index = 0; index < 2; ++index) runners.emplace_back([&context] { context.run(); });
  auto bridge = qv::agent::RelaySpliceBridge::make(context.get_executor(), {});

  for (auto _ : state) {
    // The splice: binding answered by the node's stand-in, which then streams to the splice's flow.
    Socket node, listener, sender;
    const auto token = *qv::transport::RelayToken::make(qv::Bytes(std::vector<std::uint8_t>(16, 0x42)));
    const qv::rendezvous::RelayEndpoint entry{"127.0.0.1", node.port(), qv::rendezvous::RelayTransport::udp};
    auto made = asio::co_spawn(context, bridge->splice(token, {entry}, listener.port()), asio::use_future).get();
    if (!made) {
      state.SkipWithError("no splice was made");
      break;
    }
    std::vector<std::uint8_t> binding(64);
    sockaddr_in flow{};
    socklen_t length = sizeof flow;
    node.limit(5000ms);
    if (::recvfrom(node.fd(), binding.data(), binding.size(), 0, reinterpret_cast<sockaddr*>(&flow), &length) <= 0) {
      state.SkipWithError("the splice sent no binding");
      break;
    }
    const auto answer = qv::transport::RelayFraming::encode(qv::transport::relay_packet::BindResult{token, {}});
    ::sendto(node.fd(), answer.data.data(), answer.data.size(), 0, reinterpret_cast<sockaddr*>(&flow), sizeof flow);
    const double ours = rate(node, flow, listener);
    asio::co_spawn(context, bridge->closeAll(), asio::use_future).get();

    // socat between the same kind of sockets, receiving on a port that was free a moment ago.
    Socket forwardTo;
    std::uint16_t socatPort = 0;
    {
      const Socket probe;
      socatPort = probe.port();
    }
    std::vector<std::string> arguments{"/usr/bin/socat", "-u",
                                       "UDP4-RECV:" + std::to_string(socatPort) + ",bind=127.0.0.1",
                                       "UDP4-SENDTO:127.0.0.1:" + std::to_string(forwardTo.port())};
    std::vector<char*> argv;
    for (auto& each : arguments) argv.push_back(each.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("socat did not start");
      break;
    }
    std::this_thread::sleep_for(300ms);
    const double anchor = rate(sender, Socket::at(socatPort), forwardTo);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);

    state.SetIterationTime(datagrams / ours);
    state.counters["splice_datagrams_per_second"] = ours;
    state.counters["socat_datagrams_per_second"] = anchor;
    state.counters["ratio_to_socat"] = anchor > 0 ? ours / anchor : 0;
  }
  guard.reset();
  context.stop();
  for (auto& runner : runners) runner.join();
}
BENCHMARK(SpliceAgainstSocat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
