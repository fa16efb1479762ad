// One address reflection through two coturn endpoints (127.0.0.1 and 127.0.0.2, STUN only) against coturn's
// own turnutils_stunclient asking the same two endpoints, printed as a ratio in one run (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TransportKit/paths/AddressReflector.h"
#include "support/StunServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::uint16_t freeUdpPort() {
  const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket);
  return ntohs(address.sin_port);
}

void ReflectionAgainstStunClient(benchmark::State& state) {
  if (!std::filesystem::exists("/usr/bin/turnserver") ||
      !std::filesystem::exists("/usr/bin/turnutils_stunclient")) {
    state.SkipWithError("coturn is not installed: scripts/setup adds it");
    return;
  }
  const auto port = freeUdpPort();
  const qv::test::StunServer coturn({"127.0.0.1", "127.0.0.2"}, port);
  const std::vector<qv::transport::ReflectedEndpoint> endpoints{{"127.0.0.1", port}, {"127.0.0.2", port}};
  bool ready = false;
  for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
    const auto outcome = qv::transport::AddressReflector::reflectNow({"127.0.0.1", 0}, endpoints, 100ms);
    ready = outcome && outcome->answers == 2;
  }
  if (!ready) state.SkipWithError("coturn did not answer");
  constexpr int rounds = 50;
  for (auto _ : state) {
    if (!ready) break;
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
      const auto outcome = qv::transport::AddressReflector::reflectNow({"127.0.0.1", 0}, endpoints, 2s);
      if (!outcome || outcome->answers != 2) state.SkipWithError("a reflection went unanswered");
    }
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string command = "turnutils_stunclient -p " + std::to_string(port);
    const auto anchorStart = Clock::now();
    for (int round = 0; round < rounds; ++round) {
      for (const char* host : {" 127.0.0.1", " 127.0.0.2"})
        if (std::system((command + host + " > /dev/null 2>&1").c_str()) != 0)
          state.SkipWithError("turnutils_stunclient failed");
    }
    const double anchor = std::chrono::duration<double>(Clock::now() - anchorStart).count();
    state.SetIterationTime(ours);
    state.counters["stunclient_seconds"] = anchor;
    state.counters["ratio_to_stunclient"] = ours / anchor;
  }
}
BENCHMARK(ReflectionAgainstStunClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
