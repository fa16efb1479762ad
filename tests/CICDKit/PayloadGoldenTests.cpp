// Every provider's golden payloads (answers shaped as the services send them, padded with members the
// providers do not read) decode as their documents; the refused ones fail where they go wrong. Every file
// of the folders has its row, so a fixture cannot go unread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "CICDKit/github/GitHubPayloads.h"
#include "CICDKit/gitlab/GitLabPayloads.h"
#include "CICDKit/jenkins/JenkinsPayloads.h"
#include "CICDKit/teamcity/TeamCityPayloads.h"

namespace qv::cicd {
namespace {

namespace fs = std::filesystem;

// The decoding failure's description, or none when the document decoded.
using Decoder = std::function<std::optional<std::string>(const qv::Bytes&)>;

template <auto decode>
Decoder as() {
  return [](const qv::Bytes& body) -> std::optional<std::string> {
    const auto decoded = decode(body);
    if (decoded) return std::nullopt;
    const auto* malformed = std::get_if<domain::CIProviderFailureCase::malformedResponse>(&decoded.error());
    return malformed ? malformed->description : std::string("not a malformed answer");
  };
}

fs::path payloads() {
  const char* source = std::getenv("QV_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tests/CICDKit/golden/payloads";
}

qv::Bytes read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return qv::Bytes::fromText(std::string(std::istreambuf_iterator<char>(in), {}));
}

// "<provider>/<name>.json" of every file below the folder.
std::set<std::string> filesUnder(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
  return files;
}

TEST(ProviderPayloadGolden, EveryFixtureDecodesAndEveryRefusedOneFailsWhereItGoesWrong) {
  using namespace github;
  using namespace gitlab;
  using namespace jenkins;
  using namespace teamcity;
  const std::map<std::string, Decoder> accepted = {
      {"github/user.json", as<&decodeGitHub<GitHubUser>>()},
      {"github/repositories.json", as<&decodeGitHub<std::vector<GitHubRepository>>>()},
      {"github/workflows.json", as<&decodeGitHub<GitHubWorkflowList>>()},
      {"github/runs.json", as<&decodeGitHub<GitHubRunList>>()},
      {"github/run.json", as<&decodeGitHub<GitHubRun>>()},
      {"github/jobs.json", as<&decodeGitHub<GitHubJobList>>()},
      {"github/branches.json", as<&decodeGitHub<std::vector<GitHubBranch>>>()},
      {"github/commits.json", as<&decodeGitHub<std::vector<GitHubCommit>>>()},
      {"github/pending-deployments.json", as<&decodeGitHub<std::vector<GitHubPendingDeployment>>>()},
      {"github/artifacts.json", as<&decodeGitHub<GitHubArtifactList>>()},
      {"gitlab/user.json", as<&decodeGitLab<GitLabUser>>()},
      {"gitlab/projects.json", as<&decodeGitLab<std::vector<GitLabProject>>>()},
      {"gitlab/pipelines.json", as<&decodeGitLab<std::vector<GitLabPipeline>>>()},
      {"gitlab/pipeline.json", as<&decodeGitLab<GitLabPipeline>>()},
      {"gitlab/jobs.json", as<&decodeGitLab<std::vector<GitLabJob>>>()},
      {"gitlab/branches.json", as<&decodeGitLab<std::vector<GitLabBranch>>>()},
      {"gitlab/commits.json", as<&decodeGitLab<std::vector<GitLabCommit>>>()},
      {"gitlab/variables.json", as<&decodeGitLab<std::vector<GitLabPipelineVariable>>>()},
      {"jenkins/user.json", as<&decodeJenkins<JenkinsUser>>()},
      {"jenkins/node.json", as<&decodeJenkins<JenkinsNode>>()},
      {"jenkins/builds.json", as<&decodeJenkins<JenkinsBuildList>>()},
      {"jenkins/build.json", as<&decodeJenkins<JenkinsBuild>>()},
      {"jenkins/workflow-run.json", as<&decodeJenkins<JenkinsWorkflowRun>>()},
      {"jenkins/pending-inputs.json", as<&decodeJenkins<std::vector<JenkinsPendingInput>>>()},
      {"teamcity/user.json", as<&decodeTeamCity<TeamCityUser>>()},
      {"teamcity/projects.json", as<&decodeTeamCity<TeamCityProjectList>>()},
      {"teamcity/build-types.json", as<&decodeTeamCity<TeamCityBuildTypeList>>()},
      {"teamcity/builds.json", as<&decodeTeamCity<TeamCityBuildList>>()},
      {"teamcity/build.json", as<&decodeTeamCity<TeamCityBuild>>()},
      {"teamcity/branches.json", as<&decodeTeamCity<TeamCityBranchList>>()},
      {"teamcity/properties.json", as<&decodeTeamCity<TeamCityPropertyList>>()},
      {"teamcity/build-properties.json", as<&decodeTeamCity<TeamCityBuildProperties>>()},
      {"teamcity/rerun-source.json", as<&decodeTeamCity<TeamCityRerunSource>>()},
      {"teamcity/approval-info.json", as<&decodeTeamCity<TeamCityApprovalInfo>>()},
      {"teamcity/files.json", as<&decodeTeamCity<TeamCityFiles>>()},
  };
  // The refused file is read as the accepted file of its name; the failure names this place first.
  const std::map<std::string, std::string> refused = {
      {"github/refused/user.json", "$.login"},
      {"github/refused/runs.json", "$.workflow_runs[0].id"},
      {"gitlab/refused/user.json", "$.username"},
      {"gitlab/refused/pipeline.json", "$.id"},
      {"jenkins/refused/build.json", "$.number"},
      {"jenkins/refused/pending-inputs.json", "$[0].inputs[0].name"},
      {"teamcity/refused/builds.json", "$.build[1].id"},
      {"teamcity/refused/properties.json", "$.property[0].type"},
  };

  std::set<std::string> listed;
  for (const auto& [file, decode] : accepted) {
    listed.insert(file);
    EXPECT_EQ(decode(read(payloads() / file)), std::nullopt) << file;
  }
  for (const auto& [file, where] : refused) {
    listed.insert(file);
    const auto path = fs::path(file);
    const auto decoder = accepted.at((path.parent_path().parent_path() / path.filename()).string());
    const auto failure = decoder(read(payloads() / file));
    ASSERT_TRUE(failure) << file;
    EXPECT_TRUE(failure->starts_with(where + ":")) << file << ": " << *failure;
  }
  EXPECT_EQ(filesUnder(payloads()), listed);
}

}  // namespace
}  // namespace qv::cicd
