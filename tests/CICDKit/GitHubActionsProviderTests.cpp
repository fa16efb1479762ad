// The GitHub Actions provider over the real transport against the stand-in's GitHub personality, and its
// payload decoding and status words on their own.
#include <gtest/gtest.h>

#include <fstream>

#include "CICDKit/github/GitHubActionsProvider.h"
#include "CICDKit/github/GitHubPayloads.h"
#include "CICDKit/github/GitHubStatus.h"
#include "PersonalityTest.h"
#include "core/Text.h"

namespace qv::cicd::github {
namespace {

namespace failure = domain::CIProviderFailureCase;
using domain::CIStatus;
using Failure = domain::CIProviderFailure;

qv::Bytes bytes(std::string_view text) {
  return qv::Bytes::fromText(text);
}

class GitHubProviderTest : public PersonalityTest {
 protected:
  GitHubProviderTest()
      : PersonalityTest("github", domain::CIProviderKind::githubActions, "/api", "gh-write-token") {}

  domain::CIProject app() {
    return domain::CIProject{domain::CIProjectID{"octo/app"}, accountID, "app", "octo/app", "trunk"};
  }
  domain::CIPipeline ci() {
    auto pipelines = run(provider->pipelines(app())).value();
    return pipelines.at(0);
  }
  domain::CIRun runNamed(std::string id) {
    const auto runs = run(provider->runs(ci(), 10)).value();
    for (const auto& candidate : runs)
      if (candidate.id.rawValue == id) return candidate;
    throw std::runtime_error("no run " + id);
  }
  std::vector<domain::CIJob> jobsOf(std::string runID) {
    return run(provider->jobs(runNamed(runID))).value();
  }
};

TEST_F(GitHubProviderTest, IdentifiesTheUserAndListsLiveRepositories) {
  EXPECT_EQ(run(provider->identify()).value(), (CIAccountIdentity{"octocat", "The Octocat"}));
  const auto projects = run(provider->projects()).value();
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0], app());
  EXPECT_EQ(projects[1].defaultBranch, "main");
  EXPECT_EQ(run(provider->probe(projects[0])).value(), true);
  EXPECT_EQ(run(provider->probe(projects[1])).value(), false);
  const auto requests = logged();
  EXPECT_EQ(requests[0]["headers"]["Accept"], "application/vnd.github+json");
  EXPECT_EQ(requests[0]["headers"]["X-GitHub-Api-Version"], "2022-11-28");
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Tallowmere");
  EXPECT_EQ(requests[1]["target"],
            "/api/user/repos?per_page=100&sort=pushed&affiliation=owner,collaborator,"
            "organization_member");
}

TEST_F(GitHubProviderTest, BranchesAndCommits) {
  const auto pipeline = ci();
  const auto refs = run(provider->branches(pipeline)).value();
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].lastCommit->sha, "c0ffee0000000000000000000000000000000003");
  EXPECT_FALSE(refs[0].isDefault);
  EXPECT_FALSE(refs[1].lastCommit);
  const auto commits = run(provider->commits(pipeline, "trunk", 0)).value();
  EXPECT_EQ(targets().back(), "GET /api/repos/octo/app/commits?sha=trunk&per_page=1");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].title, "Fix build");
  EXPECT_EQ(commits[0].author, "Ann");
  EXPECT_TRUE(commits[0].committedAt);
  const auto all = run(provider->commits(pipeline, "trunk", 5)).value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].title, "");
  EXPECT_EQ(all[2], (domain::CICommit{"", "", std::nullopt, std::nullopt}));
}

TEST_F(GitHubProviderTest, PipelinesCarryCapabilitiesAndNewestRuns) {
  auto pipelines = run(provider->pipelines(app())).value();
  ASSERT_EQ(pipelines.size(), 3u);
  EXPECT_TRUE(pipelines[0].capabilities.canDispatch);
  EXPECT_TRUE(pipelines[0].capabilities.canRerunWithDebugLogging);
  EXPECT_FALSE(pipelines[0].capabilities.deliversLogIncrementally);
  EXPECT_EQ(pipelines[0].lastRun->id.rawValue, "503");
  EXPECT_EQ(pipelines[0].lastRun->status, CIStatus::failed);
  EXPECT_EQ(pipelines[0].lastRun->providerStatus, "completed \u00B7 failure");
  // No dispatch trigger in its file (it answers 404), and a disabled workflow cannot be dispatched.
  EXPECT_FALSE(pipelines[1].capabilities.canDispatch);
  EXPECT_EQ(pipelines[1].lastRun->id.rawValue, "401");
  EXPECT_FALSE(pipelines[2].isEnabled);
  EXPECT_FALSE(pipelines[2].capabilities.canDispatch);
  EXPECT_FALSE(pipelines[2].lastRun);
  // The workflow the repository listing missed was probed once.
  const auto first = targets();
  EXPECT_EQ(
      std::count(first.begin(), first.end(),
                 "GET /api/repos/octo/app/actions/workflows/13/runs?per_page=1&exclude_pull_requests=true"),
      1);
  standIn.clearRequests();
  pipelines = run(provider->pipelines(app())).value();
  // Probed without runs, files read once (the 404 included): only the two listings go out again.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /api/repos/octo/app/actions/workflows?per_page=100",
                           "GET /api/repos/octo/app/actions/runs?per_page=30&exclude_pull_requests=true"}));
}

TEST_F(GitHubProviderTest, RunsJobsStepsAndAttempts) {
  const auto runs = run(provider->runs(ci(), 5)).value();
  EXPECT_EQ(targets().back(),
            "GET /api/repos/octo/app/actions/workflows/11/runs?per_page=5&exclude_pull_requests=true");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].title, "Fix the build");
  EXPECT_EQ(runs[0].actor, "ann");
  EXPECT_EQ(runs[0].webURL, domain::Url::parse("https://github.example/octo/app/actions/runs/503"));
  EXPECT_TRUE(runs[0].finishedAt);
  EXPECT_EQ(runs[1].title, "CI");
  EXPECT_EQ(runs[1].status, CIStatus::awaitingDecision);
  EXPECT_FALSE(runs[1].finishedAt);
  EXPECT_FALSE(runs[1].actor);
  EXPECT_EQ(run(provider->run(runs[2])).value(), runs[2]);

  const auto jobs = run(provider->jobs(runs[0])).value();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].actions, qv::EnumSet<domain::CIJobAction>{domain::CIJobAction::retry});
  EXPECT_TRUE(jobs[1].actions.empty());
  std::vector<std::pair<std::int64_t, std::string>> steps;
  for (const auto& step : jobs[0].steps) steps.emplace_back(step.order, step.name);
  EXPECT_EQ(steps, (std::vector<std::pair<std::int64_t, std::string>>{
                       {1, "Set up job"}, {3, "Test"}, {4, "Complete job"}}));
  EXPECT_EQ(jobs[0].steps[1].status, CIStatus::failed);

  const auto attempts = run(provider->attempts(jobs[0], ci(), 5)).value().value();
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].run.id.rawValue, "502");
  EXPECT_EQ(attempts[1].job.id.rawValue, "7001");
  standIn.clearRequests();
  EXPECT_EQ(run(provider->attempts(jobs[0], ci(), 1)).value()->size(), 1u);
  const auto sent = targets();
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const std::string& target) { return target.ends_with("/jobs?per_page=100"); }),
            1);
}

TEST_F(GitHubProviderTest, ParametersComeFromTheWorkflowFileOnce) {
  const auto parameters = run(provider->parameters(ci())).value();
  ASSERT_EQ(parameters.declared.size(), 2u);
  EXPECT_EQ(parameters.declared[0].name, "level");
  EXPECT_FALSE(parameters.acceptsExtraParameters);
  EXPECT_EQ(run(provider->runParameters(runNamed("503"))).value(), ParameterValues{});
  const auto sent = targets();
  EXPECT_EQ(std::count(sent.begin(), sent.end(),
                       "GET /api/repos/octo/app/contents/.github/workflows/ci.yml?ref=trunk"),
            1);
}

TEST_F(GitHubProviderTest, AFailingWorkflowFileIsAskedForAgain) {
  standIn.setRoutes(
      R"([{"target": "/api/repos/octo/app/contents/.github/workflows/ci.yml", "status": 500}])");
  domain::CIPipeline pipeline;
  pipeline.projectID = domain::CIProjectID{"octo/app"};
  pipeline.definitionPath = ".github/workflows/ci.yml";
  EXPECT_TRUE(run(provider->parameters(pipeline)).value().declared.empty());
  EXPECT_TRUE(run(provider->parameters(pipeline)).value().declared.empty());
  EXPECT_EQ(targets().size(), 2u);
}

TEST_F(GitHubProviderTest, DispatchedRunAppearsAndMovesOn) {
  const auto pipeline = ci();
  CIDispatchRequest request{pipeline, "trunk", {{"level", "high"}}, {{"extra", "never sent"}}};
  EXPECT_EQ(run(provider->dispatch(request)).value(), std::nullopt);
  const auto body = qv::parseJson(logged().back()["body"].get<std::string>()).value();
  EXPECT_EQ(body, (qv::Json{{"ref", "trunk"}, {"inputs", {{"level", "high"}}}}));
  auto runs = run(provider->runs(pipeline, 10)).value();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].status, CIStatus::queued);
  EXPECT_EQ(runs[0].trigger, "workflow_dispatch");
  standIn.advance();
  EXPECT_EQ(run(provider->run(runs[0])).value().status, CIStatus::running);
  ASSERT_TRUE(run(provider->cancel(runs[0])));
  EXPECT_EQ(run(provider->run(runs[0])).value().status, CIStatus::cancelled);
  ASSERT_TRUE(run(provider->rerun(runs[0])));
  EXPECT_EQ(run(provider->run(runs[0])).value().status, CIStatus::queued);
  // A bare dispatch sends the ref alone.
  request.parameters.clear();
  ASSERT_TRUE(run(provider->dispatch(request)));
  EXPECT_EQ(qv::parseJson(logged().back()["body"].get<std::string>()).value(), (qv::Json{{"ref", "trunk"}}));
}

TEST_F(GitHubProviderTest, RerunsAndJobActions) {
  const auto finished = runNamed("503");
  const auto jobs = run(provider->jobs(finished)).value();
  standIn.clearRequests();
  ASSERT_TRUE(run(provider->rerunFailedJobs(finished)));
  ASSERT_TRUE(run(provider->rerunWithDebugLogging(finished, true)));
  ASSERT_TRUE(run(provider->rerunWithDebugLogging(finished, false)));
  ASSERT_TRUE(run(provider->rerunJobWithDebugLogging(jobs[0])));
  ASSERT_TRUE(run(provider->act(domain::CIJobAction::retry, jobs[1])));
  const auto requests = logged();
  const std::pair<std::string, std::string> expected[] = {
      {"/api/repos/octo/app/actions/runs/503/rerun-failed-jobs", ""},
      {"/api/repos/octo/app/actions/runs/503/rerun-failed-jobs", R"({"enable_debug_logging":true})"},
      {"/api/repos/octo/app/actions/runs/503/rerun", R"({"enable_debug_logging":true})"},
      {"/api/repos/octo/app/actions/jobs/9001/rerun", R"({"enable_debug_logging":true})"},
      {"/api/repos/octo/app/actions/jobs/9002/rerun", ""},
  };
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t index = 0; index < requests.size(); ++index) {
    EXPECT_EQ(requests[index]["method"], "POST");
    EXPECT_EQ(requests[index]["target"], expected[index].first);
    EXPECT_EQ(requests[index]["body"], expected[index].second);
  }
  // Refused without a request: a running job's debug rerun, the actions GitHub lacks.
  const auto refusals = {run(provider->rerunJobWithDebugLogging(jobs[1])),
                         run(provider->act(domain::CIJobAction::cancel, jobs[0])),
                         run(provider->play(jobs[0], {})), run(provider->retry(jobs[0], {}))};
  for (const auto& refusal : refusals) EXPECT_EQ(refusal.error(), Failure{failure::unsupportedAction{}});
  EXPECT_EQ(logged().size(), requests.size());
}

TEST_F(GitHubProviderTest, DeploymentApprovals) {
  const auto waiting = runNamed("502");
  const auto decisions = run(provider->pendingDecisions(waiting)).value();
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0].id, "77");
  EXPECT_EQ(decisions[0].subject, "production");
  EXPECT_EQ(decisions[0].explanation, "a, b \u00B7 wait 5 min");
  EXPECT_TRUE(decisions[0].isDecidableByViewer);
  EXPECT_EQ(decisions[1].subject, "78");
  EXPECT_EQ(decisions[1].explanation, std::nullopt);
  EXPECT_FALSE(decisions[1].isDecidableByViewer);
  const auto finished = runNamed("503");
  standIn.clearRequests();
  EXPECT_TRUE(run(provider->pendingDecisions(finished)).value().empty());
  EXPECT_TRUE(targets().empty());

  standIn.clearRequests();
  ASSERT_TRUE(run(provider->decide(decisions[0], waiting, false, "not today")));
  ASSERT_TRUE(run(provider->approve(decisions[1], waiting, {})));
  const auto requests = logged();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(qv::parseJson(requests[0]["body"].get<std::string>()).value(),
            (qv::Json{{"environment_ids", {77}}, {"state", "rejected"}, {"comment", "not today"}}));
  EXPECT_EQ(qv::parseJson(requests[1]["body"].get<std::string>()).value(),
            (qv::Json{{"environment_ids", {78}}, {"state", "approved"}, {"comment", ""}}));
  auto nameless = decisions[0];
  nameless.id = "production";
  EXPECT_EQ(run(provider->decide(nameless, waiting, true, "")).error(),
            Failure{failure::malformedResponse{"environment without an id: production"}});
  EXPECT_EQ(run(provider->approve(decisions[0], waiting, {{"x", "y"}})).error(),
            Failure{failure::unsupportedAction{}});
  EXPECT_EQ(logged().size(), 2u);
}

TEST_F(GitHubProviderTest, ArtifactsDownloadThroughTheRedirectWithoutTheToken) {
  const auto finished = runNamed("503");
  const auto artifacts = run(provider->artifacts(finished)).value();
  ASSERT_EQ(artifacts.size(), 2u);
  EXPECT_EQ(artifacts[0], (domain::CIArtifact{"61", "binaries", 1234, false, std::nullopt}));
  EXPECT_EQ(artifacts[1], (domain::CIArtifact{"62", "62", std::nullopt, true, std::nullopt}));
  EXPECT_EQ(run(provider->artifactSize(artifacts[1], finished)).value(), std::nullopt);
  standIn.clearRequests();
  const auto destination = stateFolder.path() / "downloaded.zip";
  ASSERT_TRUE(run(provider->downloadArtifact(artifacts[0], finished, destination)));
  std::ifstream in(destination, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PK\x03\x04 pretend zip 50% done\n");
  const auto requests = logged();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["listener"], "otherHost");
  EXPECT_FALSE(requests[1]["headers"].contains("Authorization"));
  EXPECT_EQ(run(provider->downloadArtifact(artifacts[1], finished, destination)).error(),
            Failure{failure::expired{}});
  EXPECT_EQ(logged().size(), 2u);
}

TEST_F(GitHubProviderTest, LogsAreWholeAndNotReadyWhileTheJobRuns) {
  auto jobs = jobsOf("503");
  const auto first = run(provider->log(jobs[0], 0)).value();
  const auto again = run(provider->log(jobs[0], 999)).value();
  EXPECT_EQ(first, (CILogChunk{"build started\nbad byte \u00e9 here\nfailed\n", 0, true, true}));
  EXPECT_EQ(again, first);
  EXPECT_EQ(run(provider->log(jobs[1], 0)).error(), Failure{failure::logNotReadyYet{}});
  jobs[1].status = CIStatus::failed;
  EXPECT_EQ(run(provider->log(jobs[1], 0)).error(), Failure{failure::notFound{}});
  jobs[0].status = CIStatus::running;
  EXPECT_FALSE(run(provider->log(jobs[0], 0)).value().isComplete);
}

TEST_F(GitHubProviderTest, FailuresOfTheService) {
  useToken("wrong");
  EXPECT_EQ(run(provider->identify()).error(), Failure{failure::unauthorized{}});
  useToken("gh-read-token");
  CIDispatchRequest request{ci(), "trunk", {}, {}};
  EXPECT_EQ(run(provider->dispatch(request)).error(), Failure{failure::forbidden{"actions=write"}});
  EXPECT_EQ(
      run(provider->pipelines(domain::CIProject{domain::CIProjectID{"octo/missing"}, accountID, "", "", ""}))
          .error(),
      Failure{failure::notFound{}});

  state["rateLimit"] = {{"status", 403}, {"reset", 1'900'000'000}};
  serve();
  EXPECT_EQ(run(provider->projects()).error(),
            Failure{failure::rateLimited{qv::timestampFromMicroseconds(1'900'000'000'000'000)}});
  useToken("gh-write-token");
  state["rateLimit"] = {{"status", 429}};
  serve();
  EXPECT_TRUE(std::holds_alternative<failure::rateLimited>(run(provider->projects()).error()));
}

TEST_F(GitHubProviderTest, MalformedAnswersNameWhereTheyFailed) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"workflow_runs": [{"id": 1, "workflow_id": "11"}]})", "$.workflow_runs[0].workflow_id"},
      {R"({"workflow_runs": [{"id": 1}]})", "$.workflow_runs[0].workflow_id"},
      {R"({"workflow_runs": [{"id": 1, "workflow_id": 11, "actor": {"id": 3}}]})",
       "$.workflow_runs[0].actor.login"},
      {R"({"workflow_runs": [{"id": 1, "workflow_id": 11, "run_number": 2.5}]})",
       "$.workflow_runs[0].run_number"},
      {R"({"workflow_runs": null})", "$.workflow_runs"},
      {"not json", ""},
  };
  const auto pipeline = ci();
  for (const auto& [body, path] : cases) {
    standIn.setRoutes(
        qv::Json::array(
            {{{"target",
               "/api/repos/octo/app/actions/workflows/11/runs?per_page=3&exclude_pull_requests=true"},
              {"body", body}}})
            .dump());
    const auto answer = run(provider->runs(pipeline, 3));
    ASSERT_FALSE(answer) << body;
    const auto* malformed = std::get_if<failure::malformedResponse>(&answer.error());
    ASSERT_TRUE(malformed) << body;
    EXPECT_TRUE(malformed->description.starts_with(path)) << malformed->description;
  }
}

TEST(GitHubPayloads, DecodingRules) {
  const auto run =
      decodeGitHub<GitHubRun>(bytes(R"({"id": 1, "workflow_id": 2, "actor": null, "extra": [1]})")).value();
  EXPECT_FALSE(run.actor);
  const auto repositories =
      decodeGitHub<std::vector<GitHubRepository>>(
          bytes(
              R"([{"full_name": "a/b", "name": "b", "archived": null}, {"full_name": "a/c", "name": "c"}])"))
          .value();
  EXPECT_EQ(repositories[0].archived, std::nullopt);
  EXPECT_EQ(repositories[1].archived, std::nullopt);
  const auto jobs = decodeGitHub<GitHubJobList>(
                        bytes(R"({"jobs": [{"id": 1, "name": "a"}, {"id": 2, "name": "b", "steps": []}]})"))
                        .value();
  EXPECT_FALSE(jobs.jobs[0].steps);
  ASSERT_TRUE(jobs.jobs[1].steps);
  EXPECT_TRUE(jobs.jobs[1].steps->empty());
  EXPECT_TRUE(
      decodeGitHub<std::vector<GitHubPendingDeployment>>(bytes(R"([{"environment": {"name": "x"}}])")));
  const char* refused[] = {
      R"({"artifacts": [{"id": 1, "size_in_bytes": "12"}]})",
      R"({"artifacts": [{"id": 1, "expired": 1}]})",
      R"({"artifacts": [{"id": 1.5}]})",
  };
  for (const char* body : refused) EXPECT_FALSE(decodeGitHub<GitHubArtifactList>(bytes(body))) << body;
  EXPECT_FALSE(
      decodeGitHub<GitHubWorkflowList>(bytes(R"({"workflows": [{"id": 1, "name": "a", "path": "p"}]})")));
}

TEST(GitHubStatusWords, MapOntoStatusAndText) {
  using Words = std::pair<std::optional<std::string_view>, std::optional<std::string_view>>;
  const std::tuple<Words, CIStatus, std::string> cases[] = {
      {{"completed", std::nullopt}, CIStatus::attention, "completed"},
      {{std::nullopt, std::nullopt}, CIStatus::attention, "unknown"},
      {{"waiting", "success"}, CIStatus::awaitingDecision, "waiting \u00B7 success"},
      {{"in_progress", "failure"}, CIStatus::running, "in_progress \u00B7 failure"},
      {{"QUEUED", std::nullopt}, CIStatus::attention, "QUEUED"},
      {{std::nullopt, "success"}, CIStatus::succeeded, "success"},
      {{"completed", "action_required"}, CIStatus::awaitingDecision, "completed \u00B7 action_required"},
      {{"completed", "neutral"}, CIStatus::attention, "completed \u00B7 neutral"},
      {{"completed", "stale"}, CIStatus::cancelled, "completed \u00B7 stale"},
      {{"completed", "timed_out"}, CIStatus::failed, "completed \u00B7 timed_out"},
      {{"requested", std::nullopt}, CIStatus::queued, "requested"},
      {{"", ""}, CIStatus::attention, " \u00B7 "},
  };
  for (const auto& [words, status, text] : cases) {
    EXPECT_EQ(gitHubCIStatus(words.first, words.second), status) << text;
    EXPECT_EQ(gitHubStatusText(words.first, words.second), text);
  }
}

}  // namespace
}  // namespace qv::cicd::github
