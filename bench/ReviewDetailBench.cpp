// One GitHub pull request's detail (its requests one after another, the review-thread pages included)
// against the curl tool fetching the same requests on one connection, over the loopback HTTPS stand-in's
// GitHub personality, in one run; 50 details each side, every detail by a new provider with an empty reply
// cache (goal: at most 1.5 times curl's time).
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CICDKit/PipelineProviders.h"
#include "CICDKit/ProviderFactory.h"
#include "CICDKit/reviews/CodeReviewProvider.h"
#include "ProviderBenchSupport.h"
#include "core/Coder.h"
#include "support/ProviderStandIn.h"

namespace {

using namespace std::chrono_literals;
using qv::bench::await;
namespace fs = std::filesystem;

const qv::domain::CIAccountID accountID{qv::Uuid::parse("6c1b4a2e-0d3f-4f7a-9b8e-2a5d7c9e1f30").value()};
constexpr int details = 50;

// A curl configuration repeating the logged requests, each with the headers the provider sends; "next"
// resets the options, so every request names them again (curl keeps the connection).
std::string curlConfig(const qv::test::ProviderStandIn& standIn, const std::vector<std::string>& logged) {
  std::string config;
  const qv::Json caFile = standIn.caFile().string();
  for (int round = 0; round < details; ++round)
    for (const auto& line : logged) {
      const auto request = qv::parseJson(line).value();
      const qv::Json url = standIn.url(request["target"].get<std::string>());
      if (!config.empty()) config += "next\n";
      config += "url = " + url.dump() + "\noutput = \"/dev/null\"\nsilent\nfail\ncacert = " + caFile.dump() + "\n";
      for (const auto* header : {"Authorization", "Accept", "X-GitHub-Api-Version", "User-Agent"})
        if (request["headers"].contains(header))
          config += "header = " + qv::Json(std::string(header) + ": " + request["headers"][header].get<std::string>()).dump() + "\n";
      if (request["method"] == "POST") {
        config += "header = \"Content-Type: application/json\"\n";
        config += "data-binary = " + qv::Json(request["body"].get<std::string>()).dump() + "\n";
      }
    }
  return config;
}

void ReviewDetailAgainstCurl(benchmark::State& state) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  const fs::path fixture = fs::path(source ? source : ".") / "tests/CICDKit/golden/reviews/github-state.json";
  qv::test::ProviderStandIn standIn;
  const auto stateFolder = standIn.folder() / "github";
  fs::create_directories(stateFolder);
  fs::copy_file(fixture, stateFolder / "state.json", fs::copy_options::overwrite_existing);
  standIn.setRoutes("[]");
  standIn.setPersonality("github", stateFolder);

  asio::io_context context;
  auto transport = std::make_shared<qv::cicd::CurlTransport>(context.get_executor(), 30s);
  auto tokens = std::make_shared<qv::cicd::InMemoryTokenStore>(
      std::unordered_map<qv::domain::CIAccountID, std::string>{{accountID, "gh-write-token"}});
  const qv::domain::CIAccount account{accountID, qv::domain::CIProviderKind::githubActions,
                                      qv::domain::Url::parse(standIn.url("/api")).value(), "ann", "", {}};
  qv::cicd::NetworkProviderFactory factory(transport, tokens, [] { return qv::Timestamp{}; },
                                           qv::cicd::pipelineProviders());
  auto first = factory.makeReviewProvider(account);
  auto address = qv::cicd::RemoteRepositoryAddress::parse("git@github.com:octo/app.git");
  const auto project = await(context, first->project(*address));
  if (!project || !await(context, first->detail(7, *project))) {
    state.SkipWithError("the stand-in did not answer the detail");
    return;
  }
  standIn.clearRequests();
  (void)await(context, factory.makeReviewProvider(account)->detail(7, *project));
  const auto logged = standIn.requests();
  const auto config = standIn.folder() / "detail.curl";
  std::ofstream(config) << curlConfig(standIn, logged);
  const std::string curl = "curl -K '" + config.string() + "'";

  for (auto _ : state) {
    bool ours = true;
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < details && ours; ++round)
      ours = await(context, factory.makeReviewProvider(account)->detail(7, *project)).has_value();
    const auto between = std::chrono::steady_clock::now();
    const bool theirs = std::system(curl.c_str()) == 0;
    const auto ended = std::chrono::steady_clock::now();
    if (!ours || !theirs) {
      state.SkipWithError("a request failed");
      break;
    }
    const double providerSeconds = std::chrono::duration<double>(between - started).count();
    const double curlSeconds = std::chrono::duration<double>(ended - between).count();
    state.SetIterationTime(providerSeconds);
    state.counters["requests_per_detail"] = static_cast<double>(logged.size());
    state.counters["provider_s"] = providerSeconds;
    state.counters["curl_s"] = curlSeconds;
    state.counters["provider_over_curl"] = providerSeconds / curlSeconds;
  }
}
BENCHMARK(ReviewDetailAgainstCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
