// The TeamCity provider over the real transport against the stand-in's TeamCity personality.
#include <gtest/gtest.h>

#include <fstream>

#include "CICDKit/ProviderSupport.h"
#include "CICDKit/teamcity/TeamCityProvider.h"
#include "PersonalityTest.h"

namespace qv::cicd::teamcity {
namespace {

namespace failure = domain::CIProviderFailureCase;
using domain::CIStatus;
using Failure = domain::CIProviderFailure;

class TeamCityProviderTest : public PersonalityTest {
 protected:
  TeamCityProviderTest() : PersonalityTest("teamcity", domain::CIProviderKind::teamCity, "/teamcity", "tc-token") {}

  domain::CIProject alpha() { return run(provider->projects()).value().at(0); }
  domain::CIPipeline build() { return run(provider->pipelines(alpha())).value().at(0); }
  domain::CIRun runOf(const std::string& id, CIStatus status = CIStatus::succeeded) {
    domain::CIRun result;
    result.id = domain::CIRunID{id};
    result.pipelineID = domain::CIPipelineID{"Alpha_Build"};
    result.projectID = domain::CIProjectID{"Alpha"};
    result.status = status;
    return result;
  }
  qv::Json lastBody() { return bodyOf(logged().back()); }
};

TEST_F(TeamCityProviderTest, IdentityProjectsPipelinesAndBranches) {
  EXPECT_EQ(run(provider->identify()).value(), (CIAccountIdentity{"ann", "Ann Example"}));
  const auto first = logged().at(0);
  EXPECT_EQ(first["target"], "/teamcity/app/rest/users/current?fields=username,name");
  EXPECT_EQ(first["headers"]["Authorization"], "Bearer tc-token");
  EXPECT_EQ(first["headers"]["Accept"], "application/json");

  const auto projects = run(provider->projects()).value();
  ASSERT_EQ(projects.size(), 4u);  // the root is never shown
  EXPECT_EQ(projects[0], (domain::CIProject{domain::CIProjectID{"Alpha"}, accountID, "Alpha", "Alpha", ""}));
  EXPECT_EQ(projects[1].fullName, "Alpha / Beta");
  EXPECT_EQ(projects[2].name, "Alpha_Unnamed");
  EXPECT_EQ(projects[2].fullName, "Alpha / Alpha_Unnamed");
  EXPECT_EQ(projects[3].fullName, "Orphan");  // its parent is not in the answer
  EXPECT_TRUE(run(provider->probe(projects[0])).value());
  EXPECT_FALSE(run(provider->probe(projects[3])).value());
  EXPECT_EQ(targets().back(),
            "GET /teamcity/app/rest/buildTypes?locator=project:(id:Orphan),count:1&fields=buildType(id)");

  const auto pipelines = run(provider->pipelines(projects[0])).value();
  ASSERT_EQ(pipelines.size(), 2u);
  const auto& main = pipelines[0];
  EXPECT_EQ(main.id.rawValue, "Alpha_Build");
  EXPECT_EQ(main.name, "Build");
  EXPECT_TRUE(main.isEnabled);
  EXPECT_TRUE(main.capabilities.canDispatch);
  EXPECT_FALSE(main.capabilities.deliversLogIncrementally);
  EXPECT_TRUE(main.capabilities.acceptsExtraParameters);
  EXPECT_EQ(main.capabilities.refRequirement, domain::CIRefRequirement::optional);
  EXPECT_EQ(main.lastRun->id.rawValue, "12");
  EXPECT_EQ(main.lastRun->status, CIStatus::running);
  EXPECT_FALSE(pipelines[1].isEnabled);
  EXPECT_FALSE(pipelines[1].capabilities.canDispatch);
  EXPECT_TRUE(pipelines[1].capabilities.canCancelRun);
  EXPECT_FALSE(pipelines[1].lastRun);  // never ran
  EXPECT_EQ(run(provider->pipelines(projects[1])).value().at(0).name, "Alpha_Beta_Deploy");

  const auto branches = run(provider->branches(main)).value();
  ASSERT_EQ(branches.size(), 3u);  // the unnamed one is dropped
  EXPECT_EQ(branches[0], (domain::CIRef{"<default>", domain::CIRef::Kind::branch, false, std::nullopt}));
  EXPECT_TRUE(branches[1].isDefault);
  EXPECT_FALSE(branches[2].isDefault);
}

TEST_F(TeamCityProviderTest, BuildsAsRunsWithOneJobAndTheWholeLog) {
  const auto runs = run(provider->runs(build(), 0)).value();
  ASSERT_EQ(runs.size(), 1u);  // a limit under 1 asks for one
  EXPECT_EQ(targets().back(),
            "GET /teamcity/app/rest/builds?locator=buildType:(id:Alpha_Build),count:1,running:any,canceled:any,"
            "failedToStart:any&fields=build(" + std::string(buildFields) + ")");
  const auto all = run(provider->runs(build(), 25)).value();
  ASSERT_EQ(all.size(), 3u);
  const auto& running = all[0];
  EXPECT_EQ(running.title, "#42");
  EXPECT_EQ(running.number, 42);
  EXPECT_EQ(running.providerStatus, "running");
  EXPECT_EQ(running.commit, "");
  EXPECT_EQ(running.actor, "ann");
  EXPECT_EQ(running.createdAt, qv::timestampFromMicroseconds(1'714'979'289'000'000));
  const auto& done = all[1];
  EXPECT_EQ(done.status, CIStatus::succeeded);
  EXPECT_EQ(done.providerStatus, "success");
  EXPECT_EQ(done.number, 0);
  EXPECT_EQ(done.title, "#1.2.3");
  EXPECT_EQ(done.commit, "abc1234");
  EXPECT_EQ(done.trigger, "user");
  EXPECT_EQ(done.actor, "Ann Example");
  EXPECT_EQ(done.createdAt, done.startedAt);
  EXPECT_EQ(done.finishedAt, qv::timestampFromMicroseconds(1'714'896'090'000'000));
  EXPECT_EQ(all[2].status, CIStatus::cancelled);
  EXPECT_EQ(all[2].providerStatus, "CANCELED");
  EXPECT_EQ(all[2].createdAt, distantPast);
  EXPECT_EQ(run(provider->run(runOf("11"))).value(), done);

  const auto jobs = run(provider->jobs(running)).value();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].id.rawValue, "12");
  EXPECT_EQ(jobs[0].name, "The build log");
  EXPECT_EQ(jobs[0].status, CIStatus::running);
  EXPECT_TRUE(jobs[0].steps.empty());
  const CILogChunk partial{"Step 1\nStep 2\n", 0, true, false};
  EXPECT_EQ(run(provider->log(jobs[0], 0)).value(), partial);
  EXPECT_EQ(run(provider->log(jobs[0], 99)).value(), partial);
  EXPECT_EQ(targets().back(), "GET /teamcity/downloadBuildLog.html?buildId=12&plain=true");
  EXPECT_FALSE(logged().back()["headers"].contains("Range"));
  auto finished = run(provider->jobs(done)).value().at(0);
  EXPECT_EQ(run(provider->log(finished, 0)).value(), (CILogChunk{"caf\u00e9 done\n", 0, true, true}));

  auto missing = jobs[0];
  missing.id = domain::CIJobID{"13"};
  EXPECT_EQ(run(provider->log(missing, 0)).error(), Failure{failure::logNotReadyYet{}});
  missing.status = CIStatus::failed;
  EXPECT_EQ(run(provider->log(missing, 0)).error(), Failure{failure::notFound{}});
}

TEST_F(TeamCityProviderTest, ParametersAndTheValuesARunHad) {
  const auto set = run(provider->parameters(build())).value();
  EXPECT_TRUE(set.acceptsExtraParameters);
  ASSERT_EQ(set.declared.size(), 5u);  // the server's own and the hidden one are left out
  EXPECT_EQ(set.declared[0].name, "env.TARGET");
  EXPECT_EQ(set.declared[0].title, "Target");
  EXPECT_EQ(set.declared[0].kind, (domain::CIParameterKind{domain::CIParameterKindCase::choice{
                                      {{"staging", "Staging"}, {"prod", "prod"}}}}));
  EXPECT_FALSE(set.declared[0].isRequired);
  EXPECT_EQ(set.declared[1].kind, (domain::CIParameterKind{domain::CIParameterKindCase::flag{"yes", "no"}}));
  EXPECT_EQ(set.declared[2].kind, domain::CIParameterKind{domain::CIParameterKindCase::secret{}});
  EXPECT_EQ(set.declared[2].defaultValue, "");
  EXPECT_FALSE(set.declared[2].isRequired);
  EXPECT_TRUE(set.declared[3].isRequired);
  EXPECT_EQ(set.declared[3].explanation, "Why it runs");
  EXPECT_EQ(set.declared[4].kind, domain::CIParameterKind{domain::CIParameterKindCase::text{}});
  EXPECT_EQ(set.declared[4].defaultValue, "1");

  const auto values = run(provider->runParameters(runOf("11"))).value();
  EXPECT_EQ(values.at("env.TARGET"), "prod");
  EXPECT_EQ(values.at("env.API_KEY"), "s3cret");
  EXPECT_EQ(values.size(), 10u);
  EXPECT_EQ(targets().back(), "GET /teamcity/app/rest/builds/id:11?fields=properties(property(name,value))");
}

TEST_F(TeamCityProviderTest, DispatchCancelAndRerunTakeEffect) {
  const auto pipeline = build();
  CIDispatchRequest request{pipeline, "  main\n", {{"b", "2"}}, {{"a", "1"}}};
  const auto queued = run(provider->dispatch(request)).value();
  ASSERT_TRUE(queued);
  EXPECT_EQ(targets().back(), "POST /teamcity/app/rest/buildQueue");
  EXPECT_EQ(lastBody(), qv::parseJson(R"({"buildType": {"id": "Alpha_Build"}, "branchName": "main",
      "properties": {"property": [{"name": "a", "value": "1"}, {"name": "b", "value": "2"}]}})").value());
  EXPECT_EQ(queued->id.rawValue, "14");
  EXPECT_EQ(queued->status, CIStatus::queued);
  EXPECT_EQ(queued->title, "Queued");
  EXPECT_EQ(queued->projectID.rawValue, "Alpha");
  EXPECT_EQ(run(provider->runs(pipeline, 1)).value().at(0).id.rawValue, "14");
  standIn.advance();
  EXPECT_EQ(run(provider->run(*queued)).value().status, CIStatus::running);

  request.ref = "   ";
  request.parameters.clear();
  request.extraParameters.clear();
  ASSERT_TRUE(run(provider->dispatch(request)));
  EXPECT_EQ(lastBody(), qv::parseJson(R"({"buildType": {"id": "Alpha_Build"}})").value());

  auto waiting = *queued;
  waiting.id = domain::CIRunID{"15"};
  ASSERT_TRUE(run(provider->cancel(waiting)));
  EXPECT_EQ(targets().back(), "POST /teamcity/app/rest/buildQueue/id:15");
  EXPECT_EQ(lastBody(), qv::parseJson(R"({"comment": "Cancelled from a device", "readdIntoQueue": false})").value());
  EXPECT_EQ(run(provider->run(waiting)).value().status, CIStatus::cancelled);
  ASSERT_TRUE(run(provider->cancel(runOf("14", CIStatus::awaitingDecision))));
  EXPECT_EQ(targets().back(), "POST /teamcity/app/rest/builds/id:14");

  // Only what differs from the configuration's present values goes again, in sorted members.
  standIn.clearRequests();
  ASSERT_TRUE(run(provider->rerun(runOf("11"))));
  const auto requests = targets();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1], "GET /teamcity/app/rest/buildTypes/id:Alpha_Build/parameters?fields=property(name,value)");
  EXPECT_EQ(logged().back()["body"],
            R"({"branchName":"feature/x","buildType":{"id":"Alpha_Build"},"lastChanges":{"change":[{"id":77},)"
            R"({"id":"abc"}]},"properties":{"property":[{"name":"env.EMPTY","value":""},)"
            R"({"name":"env.STARRED","value":"*a*"},{"name":"env.TARGET","value":"prod"}]}})");

  // Values that cannot be read: every replayable property goes.
  standIn.setRoutes(R"J([{"target": "/teamcity/app/rest/buildTypes/id:Alpha_Build/parameters?fields=property(name,value)",
                          "status": 500}])J");
  ASSERT_TRUE(run(provider->rerun(runOf("11"))));
  EXPECT_EQ(lastBody()["properties"]["property"].size(), 4u);
  EXPECT_EQ(lastBody()["properties"]["property"][3], (qv::Json{{"name", "system.dry"}, {"value", "yes"}}));
}

TEST_F(TeamCityProviderTest, ApprovalsOfQueuedBuilds) {
  auto waiting = runOf("13", CIStatus::awaitingDecision);
  waiting.title = "";
  waiting.branch = "main";
  const auto decisions = run(provider->pendingDecisions(waiting)).value();
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0], (domain::CIPendingDecision{"13", "main", "bob \u00B7 QA 1/2", true, false, false, {}, {}}));
  EXPECT_TRUE(logged().back()["target"].get<std::string>().starts_with(
      "/teamcity/app/rest/buildQueue/id:13/approvalInfo?fields=status,canBeApprovedByCurrentUser,"));

  standIn.clearRequests();
  EXPECT_TRUE(run(provider->pendingDecisions(runOf("13", CIStatus::queued))).value().empty());
  EXPECT_EQ(run(provider->decide(decisions[0], waiting, false, "no")).error(), Failure{failure::unsupportedAction{}});
  EXPECT_EQ(run(provider->approve(decisions[0], waiting, {{"x", "1"}})).error(), Failure{failure::unsupportedAction{}});
  EXPECT_TRUE(targets().empty());
  ASSERT_TRUE(run(provider->approve(decisions[0], waiting, {})));
  EXPECT_EQ(targets(), std::vector<std::string>{"POST /teamcity/app/rest/buildQueue/id:13/approve"});
  EXPECT_TRUE(run(provider->pendingDecisions(waiting)).value().empty());  // approved: no longer waiting
  EXPECT_TRUE(run(provider->pendingDecisions(runOf("12", CIStatus::awaitingDecision))).value().empty());  // 404
}

TEST_F(TeamCityProviderTest, ArtifactsDownloadedThroughTheRedirectWithoutTheToken) {
  const auto build = runOf("11");
  const auto artifacts = run(provider->artifacts(build)).value();
  ASSERT_EQ(artifacts.size(), 2u);  // the folder is left out
  EXPECT_EQ(artifacts[0], (domain::CIArtifact{"/app/rest/builds/id:11/artifacts/content/50%25%20done%20%232.txt",
                                              "out/50% done #2.txt", 25, false, std::nullopt}));
  EXPECT_EQ(artifacts[1].name, "app.bin");
  EXPECT_FALSE(artifacts[1].sizeInBytes);
  EXPECT_EQ(run(provider->artifactSize(artifacts[0], build)).value(), 25);

  standIn.clearRequests();
  const auto destination = stateFolder.path() / "downloaded";
  ASSERT_TRUE(run(provider->downloadArtifact(artifacts[0], build, destination)));
  std::ifstream in(destination);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "half of the work is done\n");
  const auto requests = logged();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["target"], "/teamcity/app/rest/builds/id:11/artifacts/content/50%25%20done%20%232.txt");
  EXPECT_EQ(requests[1]["listener"], "otherHost");
  EXPECT_FALSE(requests[1]["headers"].contains("Authorization"));
}

TEST_F(TeamCityProviderTest, FailuresOfTheServer) {
  useToken("wrong");
  EXPECT_EQ(run(provider->identify()).error(), Failure{failure::unauthorized{}});
  useToken("tc-read");
  EXPECT_TRUE(std::holds_alternative<failure::forbidden>(run(provider->cancel(runOf("12", CIStatus::running))).error()));
  useToken("tc-token");
  EXPECT_EQ(run(provider->probe(domain::CIProject{domain::CIProjectID{"Missing"}, accountID, "", "", ""})).error(),
            Failure{failure::notFound{}});
  const std::pair<const char*, const char*> malformed[] = {
      {R"({"username": 7})", "$.username"},
      {R"({"username": "ann", "name": ["x"]})", "$.name"},
      {R"({"username": )", "the answer is not JSON"},
  };
  for (const auto& [body, where] : malformed) {
    standIn.setRoutes(
        qv::Json::array({{{"target", "/teamcity/app/rest/users/current?fields=username,name"}, {"body", body}}}).dump());
    const auto failed = run(provider->identify());
    ASSERT_TRUE(std::holds_alternative<failure::malformedResponse>(failed.error())) << body;
    EXPECT_TRUE(std::get<failure::malformedResponse>(failed.error()).description.starts_with(where)) << body;
  }
  standIn.setRoutes(qv::Json::array({{{"target", "/teamcity/app/rest/builds/id:11?fields=" + std::string(buildFields)},
                                      {"body", R"({"id": "11"})"}}})
                        .dump());
  EXPECT_TRUE(std::holds_alternative<failure::malformedResponse>(run(provider->run(runOf("11"))).error()));
  standIn.setRoutes("[]");
  state["rateLimit"] = {{"retryAfter", 30}};
  serve();
  EXPECT_EQ(run(provider->projects()).error(), Failure{failure::rateLimited{qv::timestampFromMicroseconds(30'000'000)}});
  state["rateLimit"] = qv::Json::object({{"without", "reset"}});
  serve();
  useToken("tc-token");
  EXPECT_TRUE(std::holds_alternative<failure::rateLimited>(run(provider->projects()).error()));
}

TEST_F(TeamCityProviderTest, UnsupportedOperationsSendNothing) {
  const auto build = runOf("11");
  domain::CIJob job;
  job.id = domain::CIJobID{"11"};
  standIn.clearRequests();
  for (const auto& outcome : {run(provider->rerunFailedJobs(build)), run(provider->rerunWithDebugLogging(build, true)),
                              run(provider->rerunJobWithDebugLogging(job)), run(provider->act(domain::CIJobAction::play, job)),
                              run(provider->play(job, {})), run(provider->retry(job, {}))})
    EXPECT_EQ(outcome.error(), Failure{failure::unsupportedAction{}});
  EXPECT_TRUE(run(provider->commits(domain::CIPipeline{}, "main", 5)).value().empty());
  EXPECT_FALSE(run(provider->attempts(job, domain::CIPipeline{}, 5)).value());
  EXPECT_TRUE(targets().empty());
}

}  // namespace
}  // namespace qv::cicd::teamcity
