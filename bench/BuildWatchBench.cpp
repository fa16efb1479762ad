// One build-watch poll cycle over 100 watched pipelines, 25 on each of the four CI services the HTTPS
// stand-ins play, against `curl --parallel` fetching the same run lists with the same credentials, in one
// run (goal: the cycle within 1.5 times curl's wall time). The cycle starts cold, with new providers over a
// new transport, as curl starts a new process.
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AgentCore/builds/BuildWatchService.h"
#include "CICDKit/PipelineProviders.h"
#include "ProviderBenchSupport.h"
#include "core/Coder.h"
#include "support/ProviderStandIn.h"
#include "support/TemporaryFolder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qv::Json;
using qv::bench::await;
using qv::bench::secondsOf;

constexpr int perService = 25;

Json golden(const std::string& personality) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  std::ifstream in(fs::path(source ? source : ".") / "tests/CICDKit/golden" / (personality + "-api") / "state.json");
  return qv::parseJson(std::string(std::istreambuf_iterator<char>(in), {})).value();
}

// Each service's state with 25 pipelines of five finished runs each, from its golden state's own records.
Json githubState() {
  auto state = golden("github");
  const auto workflow = state["workflows"]["octo/app"][0];
  const auto run = state["runs"]["octo/app"][2];
  state["workflows"]["octo/app"] = Json::array();
  state["runs"]["octo/app"] = Json::array();
  for (int pipeline = 0; pipeline < perService; ++pipeline) {
    auto each = workflow;
    each["id"] = 1000 + pipeline;
    state["workflows"]["octo/app"].push_back(each);
    for (int number = 5; number >= 1; --number) {
      auto made = run;
      made["id"] = 100000 + pipeline * 10 + number;
      made["run_number"] = number;
      made["workflow_id"] = 1000 + pipeline;
      state["runs"]["octo/app"].push_back(made);
    }
  }
  return state;
}

Json gitlabState() {
  auto state = golden("gitlab");
  const auto project = state["projects"][0];
  const auto pipeline = state["pipelines"][1];
  state["projects"] = Json::array();
  state["pipelines"] = Json::array();
  for (int index = 0; index < perService; ++index) {
    auto each = project;
    each["id"] = 100 + index;
    state["projects"].push_back(each);
    for (int number = 5; number >= 1; --number) {
      auto made = pipeline;
      made["id"] = 10000 + index * 10 + number;
      made["iid"] = number;
      made["project_id"] = 100 + index;
      state["pipelines"].push_back(made);
    }
  }
  return state;
}

Json jenkinsState() {
  auto state = golden("jenkins");
  const auto job = state["jobs"][0];
  const auto build = job["builds"][1];
  state["jobs"] = Json::array();
  for (int index = 0; index < perService; ++index) {
    auto each = job;
    each["name"] = "job" + std::to_string(index);
    each["builds"] = Json::array();
    for (int number = 5; number >= 1; --number) {
      auto made = build;
      made["number"] = number;
      each["builds"].push_back(made);
    }
    state["jobs"].push_back(each);
  }
  return state;
}

Json teamcityState() {
  auto state = golden("teamcity");
  const auto type = state["buildTypes"][0];
  Json build;
  for (const auto& each : state["builds"])
    if (each["id"] == 11) build = each;
  state["buildTypes"] = Json::array();
  state["builds"] = Json::array();
  for (int index = 0; index < perService; ++index) {
    auto each = type;
    each["id"] = "B" + std::to_string(index);
    state["buildTypes"].push_back(each);
    for (int number = 5; number >= 1; --number) {
      auto made = build;
      made["id"] = 1000 + index * 10 + number;
      made["buildTypeId"] = "B" + std::to_string(index);
      state["builds"].push_back(made);
    }
  }
  return state;
}

struct Service {
  std::string personality;
  std::string kind;
  std::string apiPath;
  std::string token;
  std::string login;
  std::function<Json()> state;
  // The project and pipeline of the index-th watched pipeline.
  std::function<std::pair<std::string, std::string>(int)> pipeline;
};

std::vector<Service> services() {
  return {
      {"github", "githubActions", "/api", "gh-write-token", "", githubState,
       [](int index) { return std::pair<std::string, std::string>{"octo/app", std::to_string(1000 + index)}; }},
      {"gitlab", "gitlabCI", "/api/v4", "glpat-write", "", gitlabState,
       [](int index) { return std::pair<std::string, std::string>{std::to_string(100 + index), "gitlab-ci"}; }},
      {"jenkins", "jenkins", "/jenkins", "jenkins-token", "ann", jenkinsState,
       [](int index) { return std::pair<std::string, std::string>{"", "job" + std::to_string(index)}; }},
      {"teamcity", "teamCity", "/teamcity", "tc-token", "", teamcityState,
       [](int index) { return std::pair<std::string, std::string>{"Alpha", "B" + std::to_string(index)}; }},
  };
}

void BuildPollCycleAgainstCurlParallel(benchmark::State& state) {
  const auto kinds = services();
  std::vector<std::unique_ptr<qv::test::ProviderStandIn>> standIns;
  qv::test::TemporaryFolder folder;
  // Each stand-in has its own authority: the agent's transport and curl trust all four.
  const auto bundle = folder.path() / "authorities.pem";
  {
    std::ofstream out(bundle);
    for (std::size_t index = 0; index < kinds.size(); ++index) {
      standIns.push_back(std::make_unique<qv::test::ProviderStandIn>());
      const auto stateFolder = folder.path() / kinds[index].personality;
      fs::create_directories(stateFolder);
      std::ofstream(stateFolder / "state.json") << kinds[index].state().dump();
      standIns.back()->setPersonality(kinds[index].personality, stateFolder);
      std::ifstream authority(standIns.back()->caFile());
      out << authority.rdbuf() << "\n";
    }
  }
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);

  double cycles = 0, curls = 0, worst = 0;
  for (auto _ : state) {
    asio::io_context context;
    auto transport = std::make_shared<qv::cicd::CurlTransport>(context.get_executor(), 30s);
    auto tokens = std::make_shared<qv::cicd::InMemoryTokenStore>();
    std::vector<qv::agent::TrustedBuildAccount> accounts;
    std::vector<qv::cicd::WatchedPipeline> watched;
    for (std::size_t index = 0; index < kinds.size(); ++index) {
      const auto& kind = kinds[index];
      const auto id = qv::Uuid::random();
      accounts.push_back({id, *qv::fromRaw<qv::domain::CIProviderKind>(kind.kind),
                          *qv::domain::Url::parse(standIns[index]->url(kind.apiPath)), kind.login, {}});
      (void)await(context, tokens->save(qv::SecretBytes::fromText(kind.token), qv::domain::CIAccountID{id}));
      for (int pipeline = 0; pipeline < perService; ++pipeline) {
        const auto [project, pipelineID] = kind.pipeline(pipeline);
        watched.push_back({qv::domain::CIAccountID{id}, qv::domain::CIProjectID{project}, qv::domain::CIPipelineID{pipelineID},
                           "Nightly", "app", std::nullopt, std::nullopt, std::nullopt});
      }
      standIns[index]->clearRequests();
    }
    qv::agent::BuildWatchService::Parts parts;
    parts.storage = std::make_shared<qv::agent::InMemoryBuildWatchStorage>(accounts);
    parts.tokens = tokens;
    parts.watchlist = qv::cicd::BuildWatchlist::make(
        context.get_executor(), std::make_shared<qv::cicd::InMemoryBuildWatchlistStorage>(watched));
    parts.runs = qv::cicd::RunWatchlist::make(context.get_executor(), std::make_shared<qv::cicd::InMemoryRunWatchlistStorage>());
    parts.factory = std::make_shared<qv::cicd::NetworkProviderFactory>(
        transport, tokens, [] { return qv::SystemClock::shared().now(); }, qv::cicd::pipelineProviders());
    parts.now = [] { return qv::SystemClock::shared().now(); };
    parts.publish = [](qv::domain::DomainEvent) -> qv::concurrency::Async<void> { co_return; };
    auto service = qv::agent::BuildWatchService::make(context.get_executor(), std::move(parts));

    std::size_t announced = 0;
    bool cycled = false;
    const double cycleSeconds = secondsOf(
        [&] {
          announced = await(context, service->poll()).size();
          return true;
        },
        cycled);

    // The same requests, with the same credentials, by curl with its default parallelism.
    const auto config = folder.path() / "requests.txt";
    std::size_t requests = 0;
    {
      std::ofstream out(config);
      for (std::size_t index = 0; index < kinds.size(); ++index) {
        for (const auto& line : standIns[index]->requests()) {
          const auto request = qv::parseJson(line).value();
          if (requests > 0) out << "next\n";
          out << "silent\nfail\noutput = \"/dev/null\"\ncacert = \"" << standIns[index]->caFile().string() << "\"\n"
              << "url = \"" << standIns[index]->url(request["target"].get<std::string>()) << "\"\n";
          for (const auto& [name, value] : request["headers"].items())
            if (name == "Authorization" || name == "PRIVATE-TOKEN" || name == "Accept")
              out << "header = \"" << name << ": " << value.get<std::string>() << "\"\n";
          ++requests;
        }
      }
    }
    bool fetched = false;
    const auto curl = "curl --parallel --silent -K '" + config.string() + "'";
    const double curlSeconds = secondsOf([&] { return std::system(curl.c_str()) == 0; }, fetched);
    if (!fetched || announced != kinds.size() * perService) {
      state.SkipWithError(("the cycle announced " + std::to_string(announced) + " of 100 runs, or curl failed").c_str());
      break;
    }
    state.SetIterationTime(cycleSeconds);
    state.counters["requests"] = static_cast<double>(requests);
    cycles += cycleSeconds;
    curls += curlSeconds;
    worst = std::max(worst, cycleSeconds / curlSeconds);
  }
  // Over all iterations: the summed times' ratio, and the worst single one.
  if (curls > 0) {
    state.counters["cycle_s"] = cycles / static_cast<double>(state.iterations());
    state.counters["curl_s"] = curls / static_cast<double>(state.iterations());
    state.counters["cycle_over_curl"] = cycles / curls;
    state.counters["worst_cycle_over_curl"] = worst;
  }
}
BENCHMARK(BuildPollCycleAgainstCurlParallel)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
