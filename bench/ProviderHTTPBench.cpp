// The provider HTTP client against the curl tool over the loopback HTTPS stand-in, in one run: 1,000 GETs of
// a 100 KB page (goal: at most 1.2 times curl's time for the same 1,000 URLs and header), and a 1 GB download
// (goal: at least 0.9 times curl's throughput with -o).
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "CICDKit/ProviderHTTPClient.h"
#include "ProviderBenchSupport.h"
#include "support/ProviderStandIn.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qv::bench::await;
using qv::bench::secondsOf;

const qv::domain::CIAccountID accountID{qv::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value()};

std::unique_ptr<qv::cicd::ProviderHTTPClient> clientOf(const qv::test::ProviderStandIn& standIn,
                                                       asio::io_context& context) {
  const qv::domain::CIAccount account{accountID,
                                      qv::domain::CIProviderKind::githubActions,
                                      qv::domain::Url::parse(standIn.url("/api")).value(),
                                      "bench",
                                      "",
                                      {}};
  auto transport = std::make_shared<qv::cicd::CurlTransport>(context.get_executor(), 30s);
  auto tokens = std::make_shared<qv::cicd::InMemoryTokenStore>(
      std::unordered_map<qv::domain::CIAccountID, std::string>{{accountID, "bench-token"}});
  return std::make_unique<qv::cicd::ProviderHTTPClient>(
      account, transport, tokens, qv::cicd::CIAuthorizationStyleCase::bearer{}, qv::cicd::HeaderMap{},
      [] { return qv::Timestamp{}; });
}

void ProviderGetsAgainstCurl(benchmark::State& state) {
  qv::test::ProviderStandIn standIn;
  standIn.setRoutes(R"([{"target": "/api/page", "bodySize": 102400}])");
  asio::io_context context;
  auto client = clientOf(standIn, context);
  const auto urls = standIn.folder() / "urls.txt";
  {
    std::ofstream out(urls);
    for (int index = 0; index < 1000; ++index)
      out << "url = \"" << standIn.url("/api/page") << "\"\noutput = \"/dev/null\"\n";
  }
  const std::string curl = "curl -s --cacert '" + standIn.caFile().string() +
                           "' -H 'Authorization: Bearer bench-token' -K '" + urls.string() + "'";
  for (auto _ : state) {
    bool ours = false, theirs = false;
    const double clientSeconds = secondsOf(
        [&] {
          for (int index = 0; index < 1000; ++index)
            if (!await(context, client->get("page"))) return false;
          return true;
        },
        ours);
    const double curlSeconds = secondsOf([&] { return std::system(curl.c_str()) == 0; }, theirs);
    if (!ours || !theirs) {
      state.SkipWithError("a request failed");
      break;
    }
    state.SetIterationTime(clientSeconds);
    state.counters["client_s"] = clientSeconds;
    state.counters["curl_s"] = curlSeconds;
    state.counters["client_over_curl"] = clientSeconds / curlSeconds;
  }
}
BENCHMARK(ProviderGetsAgainstCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void ProviderDownloadAgainstCurl(benchmark::State& state) {
  constexpr std::int64_t size = std::int64_t{1} << 30;
  qv::test::ProviderStandIn standIn;
  standIn.setRoutes(R"([{"target": "/api/artifact", "bodySize": 1073741824}])");
  asio::io_context context;
  auto client = clientOf(standIn, context);
  const auto ours = standIn.folder() / "ours.bin";
  const auto theirs = standIn.folder() / "theirs.bin";
  const std::string curl = "curl -s --cacert '" + standIn.caFile().string() +
                           "' -H 'Authorization: Bearer bench-token' -o '" + theirs.string() + "' '" +
                           standIn.url("/api/artifact") + "'";
  for (auto _ : state) {
    bool downloaded = false, fetched = false;
    const double clientSeconds =
        secondsOf([&] { return await(context, client->download("artifact", ours, {}, {}, 2)).has_value(); },
                  downloaded);
    const double curlSeconds = secondsOf([&] { return std::system(curl.c_str()) == 0; }, fetched);
    if (!downloaded || !fetched || fs::file_size(ours) != static_cast<std::uintmax_t>(size)) {
      state.SkipWithError("a download failed");
      break;
    }
    state.SetIterationTime(clientSeconds);
    const double megabytes = static_cast<double>(size) / 1e6;
    state.counters["client_MBps"] = megabytes / clientSeconds;
    state.counters["curl_MBps"] = megabytes / curlSeconds;
    state.counters["client_over_curl_throughput"] = curlSeconds / clientSeconds;
    fs::remove(ours);
    fs::remove(theirs);
  }
}
BENCHMARK(ProviderDownloadAgainstCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
