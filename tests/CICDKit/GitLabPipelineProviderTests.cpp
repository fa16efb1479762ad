// The GitLab provider over the real transport against the stand-in's GitLab personality, and its payload
// decoding, status words, GraphQL helpers and path encoding on their own.
#include <gtest/gtest.h>

#include <fstream>

#include "CICDKit/gitlab/GitLabGraphQL.h"
#include "CICDKit/gitlab/GitLabPayloads.h"
#include "CICDKit/gitlab/GitLabPipelineProvider.h"
#include "CICDKit/gitlab/GitLabStatus.h"
#include "PersonalityTest.h"

namespace qv::cicd::gitlab {
namespace {

namespace failure = domain::CIProviderFailureCase;
using domain::CIJobAction;
using domain::CIStatus;
using Failure = domain::CIProviderFailure;

class GitLabProviderTest : public PersonalityTest {
 protected:
  GitLabProviderTest()
      : PersonalityTest("gitlab", domain::CIProviderKind::gitlabCI, "/api/v4", "glpat-write") {}

  domain::CIProject app() {
    return domain::CIProject{domain::CIProjectID{"3"}, accountID, "app", "group/app", "develop"};
  }
  domain::CIPipeline pipeline() { return run(provider->pipelines(app())).value().at(0); }
  domain::CIRun newest() { return run(provider->runs(pipeline(), 3)).value().at(0); }
  std::vector<domain::CIJob> jobsOfNewest() { return run(provider->jobs(newest())).value(); }
};

TEST_F(GitLabProviderTest, IdentityProjectsAndTheOnePipeline) {
  EXPECT_EQ(run(provider->identify()).value(), (CIAccountIdentity{"ann", "Ann Example"}));
  const auto projects = run(provider->projects()).value();
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0], app());
  EXPECT_EQ(projects[1].defaultBranch, "main");
  EXPECT_EQ(run(provider->probe(projects[0])).value(), true);
  EXPECT_EQ(run(provider->probe(projects[1])).value(), false);
  const auto requests = logged();
  EXPECT_EQ(requests[0]["headers"]["PRIVATE-TOKEN"], "glpat-write");
  EXPECT_EQ(requests[0]["headers"]["Accept"], "application/json");
  EXPECT_EQ(requests[1]["target"], "/api/v4/projects?membership=true&order_by=last_activity_at&per_page=100");

  const auto pipelines = run(provider->pipelines(app())).value();
  ASSERT_EQ(pipelines.size(), 1u);
  EXPECT_EQ(pipelines[0].id.rawValue, "gitlab-ci");
  EXPECT_EQ(pipelines[0].name, ".gitlab-ci.yml");
  EXPECT_TRUE(pipelines[0].isSynthesized);
  EXPECT_TRUE(pipelines[0].capabilities.rerunsFailedJobsOnly);
  EXPECT_TRUE(pipelines[0].capabilities.acceptsExtraParameters);
  EXPECT_EQ(pipelines[0].lastRun->id.rawValue, "203");
  EXPECT_FALSE(run(provider->pipelines(projects[1])).value().at(0).lastRun);
}

TEST_F(GitLabProviderTest, RunsTakeCommitTitlesOnce) {
  auto runs = run(provider->runs(pipeline(), 3)).value();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].title, "Third commit");
  EXPECT_EQ(runs[0].number, 3);
  EXPECT_EQ(runs[0].status, CIStatus::running);
  EXPECT_FALSE(runs[0].finishedAt);
  EXPECT_EQ(runs[0].actor, "ann");
  EXPECT_EQ(runs[1].title, "Nightly build");
  EXPECT_TRUE(runs[1].finishedAt);  // its update time
  EXPECT_EQ(runs[2].title, "First commit");
  EXPECT_EQ(runs[2].number, 201);
  auto sent = targets();
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const auto& t) { return t.find("repository/commits") != std::string::npos; }),
            1);
  standIn.clearRequests();
  EXPECT_EQ(run(provider->runs(pipeline(), 0)).value().size(), 0u);
  EXPECT_EQ(run(provider->run(runs[2])).value(), runs[2]);
  sent = targets();
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const auto& t) { return t.find("repository/commits") != std::string::npos; }),
            0);
}

TEST_F(GitLabProviderTest, JobsAttemptsAndArtifacts) {
  const auto jobs = jobsOfNewest();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].status, CIStatus::failed);
  EXPECT_EQ(jobs[0].providerStatus, "failed \u00B7 failure is allowed");
  EXPECT_EQ(jobs[0].stage, "build");
  EXPECT_EQ(jobs[0].actions, qv::EnumSet<CIJobAction>{CIJobAction::retry});
  EXPECT_EQ(jobs[1].status, CIStatus::awaitingDecision);
  EXPECT_EQ(jobs[1].actions, qv::EnumSet<CIJobAction>{CIJobAction::play});
  EXPECT_EQ(jobs[2].actions, qv::EnumSet<CIJobAction>{CIJobAction::cancel});
  EXPECT_TRUE(run(provider->steps(jobs[0], newest())).value().empty());

  const auto attempts = run(provider->attempts(jobs[0], pipeline(), 5)).value().value();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].job.id.rawValue, "6");
  EXPECT_EQ(attempts[0].run.id.rawValue, "202");

  const auto artifacts = run(provider->artifacts(newest())).value();
  ASSERT_EQ(artifacts.size(), 2u);
  EXPECT_EQ(artifacts[0],
            (domain::CIArtifact{"7", "build \u00B7 app.zip", 1234, false, domain::CIJobID{"7"}}));
  EXPECT_EQ(artifacts[1].name, "deploy \u00B7 artifacts.zip");
  const auto destination = stateFolder.path() / "downloaded.zip";
  ASSERT_TRUE(run(provider->downloadArtifact(artifacts[0], newest(), destination)));
  EXPECT_EQ(targets().back(), "GET /api/v4/projects/3/jobs/7/artifacts");
  EXPECT_EQ(std::filesystem::file_size(destination),
            std::filesystem::file_size(stateFolder.path() / "artifact.zip"));
}

TEST_F(GitLabProviderTest, BranchesCommitsParametersAndVariables) {
  const auto refs = run(provider->branches(pipeline())).value();
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_TRUE(refs[0].isDefault);
  EXPECT_FALSE(refs[1].isDefault);
  EXPECT_EQ(refs[1].lastCommit, (domain::CICommit{"", "", std::nullopt, std::nullopt}));
  EXPECT_FALSE(refs[2].lastCommit);
  auto sent = targets();
  // The sort was refused once: the same list again without it.
  EXPECT_EQ(
      std::vector<std::string>(sent.end() - 2, sent.end()),
      (std::vector<std::string>{"GET /api/v4/projects/3/repository/branches?per_page=100&sort=updated_desc",
                                "GET /api/v4/projects/3/repository/branches?per_page=100"}));
  const auto commits = run(provider->commits(pipeline(), "develop", -3)).value();
  EXPECT_EQ(targets().back(), "GET /api/v4/projects/3/repository/commits?ref_name=develop&per_page=1");
  EXPECT_EQ(commits.front().sha, "aaa3");

  auto parameters = run(provider->parameters(pipeline())).value();
  ASSERT_EQ(parameters.declared.size(), 1u);
  EXPECT_EQ(parameters.declared[0].name, "environment");
  EXPECT_TRUE(parameters.acceptsExtraParameters);
  auto other = pipeline();
  other.definitionPath = "ci/build.yml";
  EXPECT_EQ(run(provider->parameters(other)).value().declared.at(0).name, "target");
  EXPECT_EQ(targets().back(), "GET /api/v4/projects/3/repository/files/ci%2Fbuild.yml/raw");
  other.definitionPath = "missing.yml";
  EXPECT_EQ(run(provider->parameters(other)).value(), (domain::CIParameterSet{{}, true}));

  const auto runs = run(provider->runs(pipeline(), 3)).value();
  EXPECT_EQ(run(provider->runParameters(runs[1])).value(), (ParameterValues{{"DEPLOY", "two"}}));
}

TEST_F(GitLabProviderTest, DispatchCancelAndRetry) {
  CIDispatchRequest request{pipeline(), "develop", {{"environment", "production"}}, {{"EXTRA", "1"}}};
  const auto created = run(provider->dispatch(request)).value();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id.rawValue, "204");
  EXPECT_EQ(created->status, CIStatus::queued);
  EXPECT_EQ(bodyOf(logged().back()),
            (qv::Json{{"ref", "develop"},
                      {"inputs", {{"environment", "production"}}},
                      {"variables", qv::Json::array({{{"key", "EXTRA"}, {"value", "1"}}})}}));
  EXPECT_EQ(run(provider->runs(pipeline(), 5)).value().front().id, created->id);
  standIn.advance();
  EXPECT_EQ(run(provider->run(*created)).value().status, CIStatus::queued);  // created → pending
  standIn.advance();
  EXPECT_EQ(run(provider->run(*created)).value().status, CIStatus::running);
  ASSERT_TRUE(run(provider->cancel(*created)));
  EXPECT_EQ(run(provider->run(*created)).value().status, CIStatus::cancelled);
  ASSERT_TRUE(run(provider->rerun(*created)));
  EXPECT_EQ(targets().back(), "POST /api/v4/projects/3/pipelines/204/retry");
  EXPECT_EQ(run(provider->run(*created)).value().status, CIStatus::queued);
  request.parameters.clear();
  request.extraParameters.clear();
  ASSERT_TRUE(run(provider->dispatch(request)));
  EXPECT_EQ(bodyOf(logged().back()), (qv::Json{{"ref", "develop"}}));
}

TEST_F(GitLabProviderTest, JobActionsAndTheGraphQLRetry) {
  const auto jobs = jobsOfNewest();
  standIn.clearRequests();
  ASSERT_TRUE(run(provider->act(CIJobAction::cancel, jobs[2])));
  ASSERT_TRUE(run(provider->play(jobs[1], {})));
  ASSERT_TRUE(run(provider->play(jobs[1], {{"A", "1"}, {"B", "2"}})));
  ASSERT_TRUE(run(provider->retry(jobs[0], {})));
  ASSERT_TRUE(run(provider->retry(jobs[0], {{"SECRET", "x\"y"}})));
  const auto requests = logged();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0]["target"], "/api/v4/projects/3/jobs/9/cancel");
  EXPECT_EQ(requests[1]["body"], "");
  EXPECT_EQ(requests[2]["body"],
            R"({"job_variables_attributes":[{"key":"A","value":"1"},{"key":"B","value":"2"}]})");
  EXPECT_EQ(requests[3]["target"], "/api/v4/projects/3/jobs/7/retry");
  EXPECT_EQ(requests[4]["target"], "/api/graphql");
  const auto mutation = bodyOf(requests[4]);
  EXPECT_EQ(mutation["variables"],
            (qv::Json{{"variables", qv::Json::array({{{"key", "SECRET"}, {"value", "x\"y"}}})}}));
  EXPECT_EQ(mutation["query"].get<std::string>().find("SECRET"), std::string::npos);

  auto missing = jobs[0];
  missing.id = domain::CIJobID{"999"};
  EXPECT_EQ(run(provider->retry(missing, {{"A", "1"}})).error(),
            (Failure{failure::providerFailure{200, "Job not found"}}));
  for (const char* id : {"", "7a", "\u0667"}) {
    missing.id = domain::CIJobID{id};
    EXPECT_EQ(run(provider->retry(missing, {{"A", "1"}})).error(), Failure{failure::unsupportedAction{}})
        << id;
  }
  EXPECT_EQ(logged().size(), 6u);
}

TEST_F(GitLabProviderTest, UnsupportedRequirementsSendNothing) {
  const auto runs = run(provider->runs(pipeline(), 3)).value();
  const auto jobs = run(provider->jobs(runs[0])).value();
  standIn.clearRequests();
  const domain::CIPendingDecision decision{"1", "x", std::nullopt, true, true, true, {}, {}};
  EXPECT_TRUE(run(provider->pendingDecisions(runs[0])).value().empty());
  const auto refusals = {
      run(provider->decide(decision, runs[0], true, "")), run(provider->approve(decision, runs[0], {})),
      run(provider->rerunFailedJobs(runs[0])), run(provider->rerunWithDebugLogging(runs[0], true)),
      run(provider->rerunJobWithDebugLogging(jobs[0]))};
  for (const auto& refusal : refusals) EXPECT_EQ(refusal.error(), Failure{failure::unsupportedAction{}});
  EXPECT_TRUE(logged().empty());
}

TEST_F(GitLabProviderTest, TraceReadInSevenBytePiecesEqualsTheWhole) {
  const auto whole = state["traces"]["7"].get<std::string>();
  auto job = jobsOfNewest().at(0);
  job.status = CIStatus::running;
  standIn.clearRequests();
  const auto all = run(provider->log(job, 0)).value();
  EXPECT_EQ(all, (CILogChunk{whole, static_cast<std::int64_t>(whole.size()), false, false}));

  state["tracePiece"] = 7;
  serve();
  std::string joined;
  std::int64_t offset = 0;
  for (int reads = 0; reads < 100 && offset < static_cast<std::int64_t>(whole.size()); ++reads) {
    const auto piece = run(provider->log(job, offset)).value();
    EXPECT_FALSE(piece.replacesPreviousContent);
    EXPECT_FALSE(piece.isComplete);
    joined += piece.text;
    offset = piece.nextOffset;
  }
  EXPECT_EQ(joined, whole);
  // Every piece after the first asked for a range.
  const auto requests = logged();
  EXPECT_GE(requests.size(), whole.size() / 7);
  EXPECT_FALSE(requests[1]["headers"].contains("Range"));
  EXPECT_TRUE(requests[2]["headers"]["Range"].get<std::string>().starts_with("bytes="));
}

TEST_F(GitLabProviderTest, TraceShorterOrWholeWhenARangeWasAsked) {
  const std::tuple<std::int64_t, std::string, std::string, bool> cases[] = {
      // offset, whole trace, expected text, replaces
      {4, "0123456789", "456789", false},
      {40, "0123456789", "0123456789", true},
  };
  auto job = jobsOfNewest().at(0);
  for (const auto& [offset, trace, text, replaces] : cases) {
    standIn.setRoutes(
        qv::Json::array({{{"target", "/api/v4/projects/3/jobs/7/trace"}, {"body", trace}}}).dump());
    const auto piece = run(provider->log(job, offset)).value();
    EXPECT_EQ(piece, (CILogChunk{text, 10, replaces, true})) << offset;
  }
}

TEST_F(GitLabProviderTest, FailuresOfTheServer) {
  useToken("wrong");
  EXPECT_EQ(run(provider->identify()).error(), Failure{failure::unauthorized{}});
  useToken("glpat-write");
  EXPECT_EQ(run(provider->runs(domain::CIPipeline{domain::CIPipelineID{"gitlab-ci"},
                                                  domain::CIProjectID{"77"},
                                                  accountID,
                                                  "",
                                                  "",
                                                  true,
                                                  true,
                                                  {},
                                                  std::nullopt},
                               1))
                .error(),
            Failure{failure::notFound{}});
  standIn.setRoutes(R"([{"target": "/api/v4/projects/3/pipelines?per_page=1", "body": "[{\"iid\": 1}]"},
                        {"target": "/api/v4/projects/3/pipelines?per_page=2", "body": "[{\"id\": \"42\"}]"}])");
  const auto missing = run(provider->pipelines(app()));
  EXPECT_TRUE(std::get<failure::malformedResponse>(missing.error()).description.starts_with("$[0].id"));
  const domain::CIPipeline synthesized{
      domain::CIPipelineID{"gitlab-ci"}, app().id, accountID, "", "", true, true, {}, std::nullopt};
  EXPECT_TRUE(
      std::holds_alternative<failure::malformedResponse>(run(provider->runs(synthesized, 2)).error()));
  standIn.setRoutes("[]");
  state["rateLimit"] = {{"retryAfter", 30}};
  serve();
  EXPECT_EQ(run(provider->projects()).error(),
            Failure{failure::rateLimited{qv::timestampFromMicroseconds(30'000'000)}});
}

TEST(GitLabPayloads, DecodingRules) {
  const auto bytes = [](std::string_view text) { return qv::Bytes::fromText(text); };
  const auto projects =
      decodeGitLab<std::vector<GitLabProject>>(
          bytes(R"([{"id": 1, "name": "a", "path_with_namespace": "g/a", "default_branch": null}])"))
          .value();
  EXPECT_FALSE(projects[0].defaultBranch);
  EXPECT_FALSE(projects[0].jobsEnabled);
  const auto jobs =
      decodeGitLab<std::vector<GitLabJob>>(
          bytes(R"([{"id": 1, "name": "a", "artifacts": []}, {"id": 2, "name": "b", "artifacts": null}])"))
          .value();
  ASSERT_TRUE(jobs[0].artifacts);
  EXPECT_TRUE(jobs[0].artifacts->empty());
  EXPECT_FALSE(jobs[1].artifacts);
  EXPECT_TRUE(decodeGitLab<std::vector<GitLabBranch>>(bytes(R"([{"name": "x", "commit": {}}])")));
  const char* refused[] = {
      R"([{"id": "42", "name": "a"}])",
      R"([{"id": 1, "name": "a", "pipeline": {"status": "running"}}])",
      R"([{"id": 1, "name": "a", "artifacts": [{"size": 1.5}]}])",
      R"([{"id": 1, "name": "a", "allow_failure": 0}])",
  };
  for (const char* body : refused) EXPECT_FALSE(decodeGitLab<std::vector<GitLabJob>>(bytes(body))) << body;
  EXPECT_EQ(variableObjects({{"A", "1"}, {"B", "2"}}),
            (std::vector<std::map<std::string, std::string>>{{{"key", "A"}, {"value", "1"}},
                                                             {{"key", "B"}, {"value", "2"}}}));
  EXPECT_TRUE(variableObjects({}).empty());
}

TEST(GitLabStatusWords, StatusesAndActions) {
  const std::tuple<std::optional<std::string_view>, CIStatus, qv::EnumSet<CIJobAction>> cases[] = {
      {std::nullopt, CIStatus::attention, {CIJobAction::retry}},
      {"Running", CIStatus::attention, {CIJobAction::retry}},
      {"manual", CIStatus::awaitingDecision, {CIJobAction::play}},
      {"Manual", CIStatus::attention, {CIJobAction::play}},
      {"waiting_for_resource", CIStatus::queued, {CIJobAction::cancel}},
      {"running", CIStatus::running, {CIJobAction::cancel}},
      {"canceling", CIStatus::cancelled, {CIJobAction::retry}},
      {"skipped", CIStatus::skipped, {}},
      {"", CIStatus::attention, {CIJobAction::retry}},
  };
  for (const auto& [word, status, actions] : cases) {
    EXPECT_EQ(gitLabCIStatus(word), status) << word.value_or("none");
    EXPECT_EQ(gitLabJobActions(word, gitLabCIStatus(word)), actions) << word.value_or("none");
  }
}

TEST(GitLabGraphQL, EndpointAndAnswers) {
  EXPECT_EQ(gitLabGraphQLEndpoint(domain::Url::parse("https://gitlab.example/api/v4").value()),
            domain::Url::parse("https://gitlab.example/api/graphql"));
  EXPECT_EQ(gitLabGraphQLEndpoint(domain::Url::parse("https://gitlab.example/api/v5").value()),
            domain::Url::parse("https://gitlab.example/api/v5/graphql"));
  const std::pair<std::string, std::optional<std::string>> answers[] = {
      {R"({"errors": [{"message": "denied"}]})", "denied"},
      {R"({"errors": ["plain"]})", "plain"},
      {R"({"errors": [{}]})", "GraphQL error"},
      {R"({"data": {"jobRetry": {"errors": ["busy"]}}})", "busy"},
      {R"({"data": {"jobRetry": {"errors": []}}})", std::nullopt},
      {R"({"data": {"jobRetry": {"job": {"id": "x"}}}})", std::nullopt},
      {R"({"data": {}})", "malformed GraphQL response"},
      {R"([1])", "malformed GraphQL response"},
  };
  for (const auto& [body, failure] : answers) EXPECT_EQ(graphQLFailure(body, "jobRetry"), failure) << body;
}

TEST(GitLabPaths, EncodedSegmentsAndCutCharacters) {
  EXPECT_EQ(encodedPathSegment("ci/build.yml"), "ci%2Fbuild.yml");
  EXPECT_EQ(encodedPathSegment("dé jà_~.yml"), "dé%20jà_~.yml");
  EXPECT_EQ(encodedPathSegment("50% #1"), "50%25%20%231");
  EXPECT_EQ(encodedPathSegment("\xff"), std::nullopt);
  EXPECT_EQ(incompleteUtf8Tail("abc"), 0u);
  EXPECT_EQ(incompleteUtf8Tail("a\xE6\x97"), 2u);
  EXPECT_EQ(incompleteUtf8Tail("a\xE6\x97\xA5"), 0u);
  EXPECT_EQ(incompleteUtf8Tail("\xF0\x9F\x98"), 3u);
  EXPECT_EQ(incompleteUtf8Tail("\x80\x80"), 0u);
}

}  // namespace
}  // namespace qv::cicd::gitlab
