// An update artifact as the agent takes it, against the curl tool, in one run over the loopback HTTPS
// stand-in: the artifact fetcher's download of 200 MB followed by the digest check against `curl -o`
// followed by `sha256sum` of the same address (goal: at least 0.9 times their combined throughput).
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "AgentCore/updates/HttpArtifactFetcher.h"
#include "AgentCore/updates/UpdateState.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "support/Harness.h"
#include "support/ProviderStandIn.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t artifactSize = 200'000'000;

// The seconds `work` took; `succeeded` says whether it did.
double timed(bool& succeeded, const std::function<bool()>& work) {
  const auto started = std::chrono::steady_clock::now();
  succeeded = work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void UpdateArtifactFetchAndDigestAgainstCurlAndSha256sum(benchmark::State& state) {
  qv::test::ProviderStandIn standIn;
  standIn.setRoutes(R"([{"target": "/a/quorvantel-agent-0.2.0.tar", "bodySize": )" + std::to_string(artifactSize) +
                    "}]");
  const auto address = standIn.url("/a/quorvantel-agent-0.2.0.tar");
  asio::io_context context;
  auto blocking = qv::concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.update-tools", 2);
  const auto downloads = standIn.folder() / "downloads";
  fs::create_directories(downloads);
  qv::agent::HttpArtifactFetcher fetcher(downloads, qv::agent::HttpArtifactFetcher::standardSizeLimit, blocking);
  const auto theirs = standIn.folder() / "theirs.tar";
  const std::string curl = "curl -s --cacert '" + standIn.caFile().string() + "' -o '" + theirs.string() + "' '" +
                           address + "' && sha256sum '" + theirs.string() + "' >/dev/null";

  for (auto _ : state) {
    bool fetched = false, tools = false;
    std::string digest;
    const double agentSeconds = timed(fetched, [&] {
      const auto file =
          qv::concurrency::testing::runToEnd(context, fetcher.fetch(*qv::domain::Url::parse(address)));
      if (!file || fs::file_size(*file) != static_cast<std::uintmax_t>(artifactSize)) return false;
      auto sha256 = qv::agent::ArtifactDigest::sha256(*file);
      fs::remove_all(file->parent_path());
      if (!sha256) return false;
      digest = *sha256;
      return true;
    });
    const double toolSeconds = timed(tools, [&] { return std::system(curl.c_str()) == 0; });
    fs::remove(theirs);
    if (!fetched || !tools || digest.size() != 64) {
      state.SkipWithError("a download failed");
      break;
    }
    state.SetIterationTime(agentSeconds);
    const double megabytes = static_cast<double>(artifactSize) / 1e6;
    state.counters["agent_MBps"] = megabytes / agentSeconds;
    state.counters["curl_sha256sum_MBps"] = megabytes / toolSeconds;
    state.counters["agent_over_tools_throughput"] = toolSeconds / agentSeconds;
  }
}
BENCHMARK(UpdateArtifactFetchAndDigestAgainstCurlAndSha256sum)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
