// The CI providers against the curl tool over the loopback HTTPS stand-in's service personalities, in one
// run: a 200 MB artifact through each provider's downloadArtifact against `curl -o` of the same URL with
// the same credentials (goal: at least 0.9 times curl's throughput), and a 50,000-line GitLab trace read in
// ranges against one curl invocation sending the same Range requests (goal: at most 1.2 times curl's time).
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "CICDKit/PipelineProviders.h"
#include "core/Coder.h"
#include "ProviderBenchSupport.h"
#include "support/ProviderStandIn.h"
#include "support/TemporaryFolder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qv::bench::await;
using qv::bench::secondsOf;
using qv::domain::CIProviderKind;

const qv::domain::CIAccountID accountID{qv::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value()};
constexpr std::int64_t artifactSize = std::int64_t{200} << 20;

// One service played by the stand-in from a state the bench writes, and a provider of it.
struct Service {
  qv::test::ProviderStandIn standIn;
  qv::test::TemporaryFolder folder;
  asio::io_context context;
  std::shared_ptr<qv::cicd::PipelineProvider> provider;

  Service(std::string_view personality, CIProviderKind kind, const std::string& apiPath, const qv::Json& state,
          const std::string& token) {
    standIn.setRoutes("[]");
    std::ofstream(folder.path() / "state.json") << state.dump();
    standIn.setPersonality(personality, folder.path());
    auto transport = std::make_shared<qv::cicd::CurlTransport>(context.get_executor(), 30s);
    auto tokens = std::make_shared<qv::cicd::InMemoryTokenStore>(
        std::unordered_map<qv::domain::CIAccountID, std::string>{{accountID, token}});
    const qv::domain::CIAccount account{accountID, kind, qv::domain::Url::parse(standIn.url(apiPath)).value(),
                                        "ann", "", {}};
    provider = qv::cicd::NetworkProviderFactory(
                   transport, tokens, [] { return qv::timestampFromMicroseconds(0); }, qv::cicd::pipelineProviders())
                   .makeProvider(account);
  }
  std::string curl(const std::string& arguments) const {
    return "curl -sf --cacert '" + standIn.caFile().string() + "' " + arguments;
  }
};

// An artifact of 200 MB, where every personality serves it from.
void writeArtifact(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string piece(1 << 20, 'a');
  for (std::int64_t written = 0; written < artifactSize; written += static_cast<std::int64_t>(piece.size()))
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
}

struct ArtifactCase {
  std::string personality;
  CIProviderKind kind;
  std::string apiPath;
  std::string token;
  qv::Json state;
  qv::domain::CIArtifact artifact;
  qv::domain::CIRun run;
  // Where the provider's download starts, and the credentials as curl sends them.
  std::string target;
  std::string credentials;
};

ArtifactCase artifactCase(int index) {
  qv::domain::CIArtifact artifact;
  artifact.name = "big.bin";
  qv::domain::CIRun run;
  switch (index) {
    case 0:
      artifact.id = "61";
      run.projectID = qv::domain::CIProjectID{"octo/app"};
      return {"github", CIProviderKind::githubActions, "/api", "gh-token",
              qv::parseJson(R"({"token": "gh-token", "user": {"login": "ann"}, "repos": [{"full_name": "octo/app"}],
                                "artifactFiles": {"61": "big.bin"}})").value(),
              artifact, run, "/api/repos/octo/app/actions/artifacts/61/zip", "-L -H 'Authorization: Bearer gh-token'"};
    case 1:
      artifact.id = "7";
      run.projectID = qv::domain::CIProjectID{"3"};
      return {"gitlab", CIProviderKind::gitlabCI, "/api/v4", "gl-token",
              qv::parseJson(R"({"token": "gl-token", "user": {"username": "ann"}, "projects": [{"id": 3}],
                                "jobs": [{"id": 7, "pipeline": {"id": 1, "project_id": 3}}],
                                "artifactFiles": {"7": "big.bin"}})").value(),
              artifact, run, "/api/v4/projects/3/jobs/7/artifacts", "-H 'PRIVATE-TOKEN: gl-token'"};
    case 2:
      artifact.id = "big.bin";
      run.id = qv::domain::CIRunID{"deploy#6"};
      return {"jenkins", CIProviderKind::jenkins, "/jenkins", "jenkins-token",
              qv::parseJson(R"({"login": "ann", "token": "jenkins-token", "user": {"id": "ann"},
                                "jobs": [{"name": "deploy", "builds": [{"number": 6,
                                  "artifacts": [{"relativePath": "big.bin"}], "artifactFiles": {"big.bin": "big.bin"}}]}]})")
                  .value(),
              artifact, run, "/jenkins/job/deploy/6/artifact/big.bin", "-u 'ann:jenkins-token'"};
    default:
      artifact.id = "/app/rest/builds/id:11/artifacts/content/big.bin";
      run.id = qv::domain::CIRunID{"11"};
      return {"teamcity", CIProviderKind::teamCity, "/teamcity", "tc-token",
              qv::parseJson(R"({"token": "tc-token", "user": {"username": "ann"}, "projects": [],
                                "builds": [{"id": 11, "buildTypeId": "B", "artifactFiles": {"big.bin": "big.bin"}}]})")
                  .value(),
              artifact, run, "/teamcity/app/rest/builds/id:11/artifacts/content/big.bin",
              "-L -H 'Authorization: Bearer tc-token'"};
  }
}

void ArtifactDownloadAgainstCurl(benchmark::State& state) {
  const auto which = artifactCase(static_cast<int>(state.range(0)));
  Service service(which.personality, which.kind, which.apiPath, which.state, which.token);
  writeArtifact(service.folder.path() / "big.bin");
  const auto ours = service.folder.path() / "ours.bin";
  const auto theirs = service.folder.path() / "theirs.bin";
  const auto curl = service.curl(which.credentials + " -o '" + theirs.string() + "' '" +
                                 service.standIn.url(which.target) + "'");
  for (auto _ : state) {
    bool downloaded = false, fetched = false;
    const double clientSeconds = secondsOf(
        [&] {
          return await(service.context, service.provider->downloadArtifact(which.artifact, which.run, ours))
              .has_value();
        },
        downloaded);
    const double curlSeconds = secondsOf([&] { return std::system(curl.c_str()) == 0; }, fetched);
    if (!downloaded || !fetched || fs::file_size(ours) != static_cast<std::uintmax_t>(artifactSize) ||
        fs::file_size(theirs) != static_cast<std::uintmax_t>(artifactSize)) {
      state.SkipWithError("a download failed");
      break;
    }
    state.SetIterationTime(clientSeconds);
    const double megabytes = static_cast<double>(artifactSize) / 1e6;
    state.counters["provider_MBps"] = megabytes / clientSeconds;
    state.counters["curl_MBps"] = megabytes / curlSeconds;
    state.counters["provider_over_curl_throughput"] = curlSeconds / clientSeconds;
    fs::remove(ours);
    fs::remove(theirs);
  }
  state.SetLabel(which.personality);
}
BENCHMARK(ArtifactDownloadAgainstCurl)->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void GitLabTraceInRangesAgainstCurl(benchmark::State& state) {
  constexpr int lines = 50'000;
  constexpr int piece = 16 * 1024;
  std::string trace;
  for (int line = 0; line < lines; ++line)
    trace += "\x1b[32m$ step " + std::to_string(line) + "\x1b[0m compiling module \xc3\xa9t\xc3\xa9 " +
             std::to_string(line * 7) + "\n";
  qv::Json serviceState = qv::parseJson(R"({"token": "gl-token", "user": {"username": "ann"},
      "projects": [{"id": 3}], "jobs": [{"id": 7, "pipeline": {"id": 1, "project_id": 3}}]})").value();
  serviceState["traces"] = qv::Json{{"7", trace}};
  serviceState["tracePiece"] = piece;
  Service service("gitlab", CIProviderKind::gitlabCI, "/api/v4", serviceState, "gl-token");
  qv::domain::CIJob job;
  job.id = qv::domain::CIJobID{"7"};
  job.projectID = qv::domain::CIProjectID{"3"};
  job.status = qv::domain::CIStatus::running;
  const auto total = static_cast<std::int64_t>(trace.size());

  for (auto _ : state) {
    std::vector<std::int64_t> offsets;
    std::int64_t read = 0;
    bool ours = false, theirs = false;
    const double clientSeconds = secondsOf(
        [&] {
          std::int64_t offset = 0;
          while (offset < total) {
            offsets.push_back(offset);
            auto chunk = await(service.context, service.provider->log(job, offset));
            if (!chunk || chunk->nextOffset <= offset) return false;
            read += static_cast<std::int64_t>(chunk->text.size());
            offset = chunk->nextOffset;
          }
          return true;
        },
        ours);
    // The same requests: the first without a range, every later one from where the provider went on.
    const auto config = service.folder.path() / "ranges.txt";
    {
      std::ofstream out(config);
      for (std::size_t index = 0; index < offsets.size(); ++index) {
        if (index > 0) out << "next\n";
        // Each request after "next" starts from curl's defaults.
        out << "silent\nfail\ncacert = \"" << service.standIn.caFile().string() << "\"\nurl = \""
            << service.standIn.url("/api/v4/projects/3/jobs/7/trace") << "\"\noutput = \"/dev/null\"\n"
            << "header = \"PRIVATE-TOKEN: gl-token\"\n";
        if (offsets[index] > 0) out << "header = \"Range: bytes=" << offsets[index] << "-\"\n";
      }
    }
    const auto curl = "curl -K '" + config.string() + "'";
    const double curlSeconds = secondsOf([&] { return std::system(curl.c_str()) == 0; }, theirs);
    if (!ours || !theirs || read < total) {
      state.SkipWithError("a trace read failed");
      break;
    }
    state.SetIterationTime(clientSeconds);
    state.counters["requests"] = static_cast<double>(offsets.size());
    state.counters["provider_s"] = clientSeconds;
    state.counters["curl_s"] = curlSeconds;
    state.counters["provider_over_curl"] = clientSeconds / curlSeconds;
  }
}
BENCHMARK(GitLabTraceInRangesAgainstCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
