// The Jenkins provider over the real transport against the stand-in's Jenkins personality, and its payload
// decoding, addressing and mappings on their own.
#include <gtest/gtest.h>

#include <fstream>

#include "CICDKit/jenkins/JenkinsPayloads.h"
#include "CICDKit/jenkins/JenkinsProvider.h"
#include "PersonalityTest.h"

namespace qv::cicd::jenkins {
namespace {

namespace failure = domain::CIProviderFailureCase;
using domain::CIStatus;
using Failure = domain::CIProviderFailure;

class JenkinsProviderTest : public PersonalityTest {
 protected:
  JenkinsProviderTest() : PersonalityTest("jenkins", domain::CIProviderKind::jenkins, "/jenkins", "jenkins-token") {}

  domain::CIProject top() { return run(provider->projects()).value().at(0); }
  domain::CIProject team() { return run(provider->projects()).value().at(1); }
  domain::CIPipeline deploy() { return run(provider->pipelines(top())).value().at(0); }
  domain::CIPipeline percent() { return run(provider->pipelines(team())).value().at(0); }
  domain::CIRun runOf(const std::string& id) {
    domain::CIRun result;
    result.id = domain::CIRunID{id};
    return result;
  }
  bool anyTargetHolds(std::string_view text) {
    for (const auto& target : targets())
      if (target.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(JenkinsProviderTest, IdentityFoldersAndJobs) {
  EXPECT_EQ(run(provider->identify()).value(), (CIAccountIdentity{"ann", "Ann Example"}));
  const auto requests = logged();
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Basic YW5uOmplbmtpbnMtdG9rZW4=");
  EXPECT_EQ(requests[0]["target"], "/jenkins/me/api/json?tree=id,fullName");
  EXPECT_FALSE(requests[0]["headers"].contains("Jenkins-Crumb"));

  const auto projects = run(provider->projects()).value();
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects[0], (domain::CIProject{domain::CIProjectID{""}, accountID, "127.0.0.1", "127.0.0.1", ""}));
  EXPECT_EQ(projects[1], (domain::CIProject{domain::CIProjectID{"team"}, accountID, "team", "team", ""}));
  EXPECT_EQ(projects[2].id.rawValue, "team/mobile");
  EXPECT_EQ(run(provider->probe(projects[0])).value(), true);
  EXPECT_EQ(run(provider->probe(projects[2])).value(), false);
  EXPECT_TRUE(run(provider->pipelines(projects[2])).value().empty());

  const auto pipelines = run(provider->pipelines(projects[0])).value();
  ASSERT_EQ(pipelines.size(), 1u);
  EXPECT_EQ(pipelines[0].id.rawValue, "deploy");
  EXPECT_TRUE(pipelines[0].capabilities.canDispatch);
  EXPECT_TRUE(pipelines[0].capabilities.deliversLogIncrementally);
  EXPECT_EQ(pipelines[0].capabilities.refRequirement, domain::CIRefRequirement::unsupported);
  EXPECT_EQ(pipelines[0].lastRun->id.rawValue, "deploy#7");
  const auto inTeam = run(provider->pipelines(projects[1])).value();
  ASSERT_EQ(inTeam.size(), 2u);  // the folder mobile is no pipeline
  EXPECT_EQ(inTeam[0].id.rawValue, "team/50% done #2");
  EXPECT_EQ(inTeam[1].id.rawValue, "team/old");
  EXPECT_FALSE(inTeam[1].isEnabled);
  EXPECT_FALSE(inTeam[1].capabilities.canDispatch);
  EXPECT_FALSE(inTeam[1].lastRun);
}

TEST_F(JenkinsProviderTest, BuildsAsRunsWithTheirOneJob) {
  const auto runs = run(provider->runs(deploy(), 5)).value();
  EXPECT_TRUE(anyTargetHolds("%7B0,5%7D"));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].status, CIStatus::running);
  EXPECT_EQ(runs[0].providerStatus, "building");
  EXPECT_FALSE(runs[0].finishedAt);
  EXPECT_EQ(runs[0].trigger, "Started by timer");
  EXPECT_FALSE(runs[0].actor);
  const auto& done = runs[1];
  EXPECT_EQ(done.id.rawValue, "deploy#6");
  EXPECT_EQ(done.title, "Release 1.2");
  EXPECT_EQ(done.status, CIStatus::succeeded);
  EXPECT_EQ(done.branch, "release/1.2");
  EXPECT_EQ(done.commit, "0123abc");
  EXPECT_EQ(done.trigger, "Started by user Ann");
  EXPECT_EQ(done.actor, "Ann Example");
  EXPECT_EQ(done.startedAt, qv::timestampFromMicroseconds(1'699'990'000'000'000));
  EXPECT_EQ(done.finishedAt, qv::timestampFromMicroseconds(1'699'990'090'500'000));
  EXPECT_EQ(done.webURL->text(), "https://ci.example/job/deploy/6/");
  EXPECT_EQ(run(provider->run(done)).value(), done);

  const auto jobs = run(provider->jobs(done)).value();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].id.rawValue, "deploy#6");
  EXPECT_EQ(jobs[0].name, "The build log");
  EXPECT_EQ(jobs[0].status, CIStatus::succeeded);
  EXPECT_TRUE(jobs[0].actions.empty());

  standIn.clearRequests();
  EXPECT_EQ(run(provider->runs(deploy(), 0)).value().size(), 1u);
  EXPECT_TRUE(anyTargetHolds("%7B0,1%7D"));
  const auto unstable = run(provider->runs(percent(), 5)).value().at(0);
  EXPECT_EQ(unstable.id.rawValue, "team/50% done #2#3");
  EXPECT_EQ(unstable.status, CIStatus::attention);
  EXPECT_EQ(unstable.branch, "feature/x");
  EXPECT_EQ(unstable.commit, "feedface");
  EXPECT_EQ(unstable.title, "#3");
}

TEST_F(JenkinsProviderTest, ParametersAndASecretOnlyInTheFormBody) {
  const auto set = run(provider->parameters(deploy())).value();
  EXPECT_FALSE(set.acceptsExtraParameters);
  ASSERT_EQ(set.declared.size(), 6u);
  EXPECT_EQ(set.declared[0].explanation, "Where to");
  EXPECT_EQ(set.declared[0].defaultValue, "staging");
  EXPECT_EQ(set.declared[1].kind, domain::booleanParameterKind());
  EXPECT_FALSE(set.declared[1].explanation);
  EXPECT_EQ(set.declared[1].defaultValue, "true");
  EXPECT_EQ(set.declared[2].kind, (domain::CIParameterKind{domain::CIParameterKindCase::choice{
                                      {{"eu", "eu"}, {"us", "us"}}}}));
  EXPECT_EQ(set.declared[3].kind, domain::CIParameterKind{domain::CIParameterKindCase::secret{}});
  EXPECT_EQ(set.declared[3].defaultValue, "");
  EXPECT_EQ(set.declared[4].defaultValue, "3");
  EXPECT_EQ(set.declared[5].kind, domain::CIParameterKind{domain::CIParameterKindCase::multilineText{}});
  EXPECT_EQ(set.declared[5].defaultValue, "");

  standIn.clearRequests();
  CIDispatchRequest request{deploy(), "ignored", {{"TARGET", "prod"}, {"API_KEY", "s3cret value&more"}}, {}};
  EXPECT_EQ(run(provider->dispatch(request)).value(), std::nullopt);
  const auto posted = logged().back();
  EXPECT_EQ(posted["target"], "/jenkins/job/deploy/buildWithParameters");
  EXPECT_EQ(posted["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(posted["body"], "API_KEY=s3cret%20value%26more&TARGET=prod");
  EXPECT_FALSE(anyTargetHolds("s3cret"));

  const auto started = run(provider->runs(deploy(), 5)).value().at(0);
  EXPECT_EQ(started.id.rawValue, "deploy#8");
  EXPECT_EQ(started.status, CIStatus::queued);
  EXPECT_EQ(started.providerStatus, "pending");
  standIn.advance();
  EXPECT_EQ(run(provider->run(started)).value().status, CIStatus::running);
  EXPECT_EQ(run(provider->runParameters(started)).value(),
            (ParameterValues{{"API_KEY", "s3cret value&more"}, {"TARGET", "prod"}}));
  EXPECT_EQ(run(provider->runParameters(runOf("deploy#6"))).value(),
            (ParameterValues{{"RETRIES", "2"}, {"TARGET", "production"}}));

  ASSERT_TRUE(run(provider->cancel(started)));  // answered 302
  EXPECT_EQ(targets().back(), "POST /jenkins/job/deploy/8/stop");
  EXPECT_EQ(run(provider->run(started)).value().status, CIStatus::cancelled);
  ASSERT_TRUE(run(provider->rerun(started)));
  EXPECT_EQ(logged().back()["body"], "API_KEY=s3cret%20value%26more&TARGET=prod");
  EXPECT_FALSE(anyTargetHolds("s3cret"));
  EXPECT_EQ(run(provider->runs(deploy(), 1)).value().at(0).id.rawValue, "deploy#9");
}

TEST_F(JenkinsProviderTest, DispatchWithoutValuesAsksWhetherTheJobTakesParameters) {
  CIDispatchRequest request{percent(), "", {}, {}};  // listed: known to take none
  standIn.clearRequests();
  ASSERT_TRUE(run(provider->dispatch(request)));
  EXPECT_EQ(targets(), std::vector<std::string>{"POST /jenkins/job/team/job/50%25%20done%20%232/build"});

  useToken("jenkins-token");  // a new provider that has listed nothing
  request.pipeline = domain::CIPipeline{domain::CIPipelineID{"deploy"}, {}, accountID, "", "", true, false, {}, {}};
  standIn.clearRequests();
  ASSERT_TRUE(run(provider->dispatch(request)));
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /jenkins/job/deploy/api/json?tree=property%5BparameterDefinitions%5Bname%5D%5D",
                           "POST /jenkins/job/deploy/buildWithParameters"}));
}

TEST_F(JenkinsProviderTest, NamesWithPercentHashAndSpaceReachTheirJobAndFile) {
  const auto build = run(provider->runs(percent(), 5)).value().at(0);
  const auto artifacts = run(provider->artifacts(build)).value();
  ASSERT_EQ(artifacts.size(), 1u);  // the one with an empty path is left out
  EXPECT_EQ(artifacts[0], (domain::CIArtifact{"out/50% done #2.txt", "50% done #2.txt", std::nullopt, false,
                                              std::nullopt}));
  EXPECT_EQ(run(provider->artifactSize(artifacts[0], build)).value(), 25);
  const auto destination = stateFolder.path() / "downloaded";
  ASSERT_TRUE(run(provider->downloadArtifact(artifacts[0], build, destination)));
  std::ifstream in(destination);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "half of the work is done\n");
  EXPECT_EQ(targets().back(), "GET /jenkins/job/team/job/50%25%20done%20%232/3/artifact/out/50%25%20done%20%232.txt");
  const auto log = run(provider->log(run(provider->jobs(build)).value().at(0), 0)).value();
  EXPECT_EQ(log, (CILogChunk{"half\n", 5, false, true}));
}

TEST_F(JenkinsProviderTest, PipelineStagesAsStepsAndJobsWithoutThem) {
  const auto pipelineBuild = run(provider->runs(percent(), 1)).value().at(0);
  const auto job = run(provider->jobs(pipelineBuild)).value().at(0);
  const auto steps = run(provider->steps(job, pipelineBuild)).value();
  ASSERT_EQ(steps.size(), 2u);  // the unnamed stage keeps its place in the count
  EXPECT_EQ(steps[0], (domain::CIStep{1, "Build", CIStatus::succeeded, "SUCCESS",
                                      qv::timestampFromMicroseconds(1'000'000'000),
                                      qv::timestampFromMicroseconds(1'005'000'000)}));
  EXPECT_EQ(steps[1].order, 3);
  EXPECT_EQ(steps[1].status, CIStatus::running);
  EXPECT_FALSE(steps[1].finishedAt);

  const auto freestyle = runOf("deploy#6");
  EXPECT_TRUE(run(provider->steps(job, freestyle)).value().empty());
  standIn.clearRequests();
  EXPECT_TRUE(run(provider->steps(job, runOf("deploy#7"))).value().empty());
  EXPECT_TRUE(run(provider->steps(job, runOf("deploy"))).value().empty());
  EXPECT_TRUE(targets().empty());
  standIn.setRoutes(R"([{"target": "/jenkins/job/team/job/50%25%20done%20%232/3/wfapi/describe", "status": 500}])");
  EXPECT_TRUE(run(provider->steps(job, pipelineBuild)).value().empty());
  standIn.setRoutes("[]");
  EXPECT_EQ(run(provider->steps(job, pipelineBuild)).value().size(), 2u);  // asked again after a 500
}

TEST_F(JenkinsProviderTest, ConsoleTextFromAnOffset) {
  auto job = run(provider->jobs(run(provider->runs(deploy(), 1)).value().at(0))).value().at(0);
  EXPECT_EQ(run(provider->log(job, 0)).value(), (CILogChunk{"Started\nStep one\n", 17, false, false}));
  EXPECT_EQ(targets().back(), "GET /jenkins/job/deploy/7/logText/progressiveText?start=0");
  EXPECT_EQ(run(provider->log(job, 8)).value(), (CILogChunk{"Step one\n", 17, false, false}));
  EXPECT_EQ(run(provider->log(job, 40)).value(), (CILogChunk{"", 17, true, false}));
  EXPECT_EQ(run(provider->log(job, -3)).value().nextOffset, 17);
  EXPECT_EQ(targets().back(), "GET /jenkins/job/deploy/7/logText/progressiveText?start=0");

  job.id = domain::CIJobID{"deploy#8"};  // no such build yet
  EXPECT_EQ(run(provider->log(job, 0)).error(), Failure{failure::logNotReadyYet{}});
  job.status = CIStatus::succeeded;
  EXPECT_EQ(run(provider->log(job, 0)).error(), Failure{failure::notFound{}});
  job.id = domain::CIJobID{"deploy"};
  EXPECT_EQ(run(provider->log(job, 0)).error(),
            Failure{failure::malformedResponse{"a build without an address: deploy"}});
}

TEST_F(JenkinsProviderTest, UnsupportedAndEmptyAnswersSendNothing) {
  const auto build = runOf("deploy#6");
  domain::CIJob job;
  job.id = domain::CIJobID{"deploy#6"};
  standIn.clearRequests();
  EXPECT_TRUE(run(provider->branches(domain::CIPipeline{})).value().empty());
  EXPECT_TRUE(run(provider->commits(domain::CIPipeline{}, "main", 5)).value().empty());
  EXPECT_EQ(run(provider->rerunFailedJobs(build)).error(), Failure{failure::unsupportedAction{}});
  EXPECT_EQ(run(provider->rerunWithDebugLogging(build, false)).error(), Failure{failure::unsupportedAction{}});
  EXPECT_EQ(run(provider->retry(job, {})).error(), Failure{failure::unsupportedAction{}});
  EXPECT_EQ(run(provider->act(domain::CIJobAction::play, job)).error(), Failure{failure::unsupportedAction{}});
  EXPECT_EQ(run(provider->play(job, {})).error(), Failure{failure::unsupportedAction{}});
  EXPECT_FALSE(run(provider->attempts(job, domain::CIPipeline{}, 5)).value());
  for (const char* id : {"app", "app#", "app#x"}) {
    EXPECT_EQ(run(provider->cancel(runOf(id))).error(),
              Failure{failure::malformedResponse{std::string("build without a reference: ") + id}});
    EXPECT_FALSE(run(provider->runParameters(runOf(id))));
  }
  EXPECT_TRUE(targets().empty());
}

TEST_F(JenkinsProviderTest, FailuresOfTheServer) {
  useToken("wrong");
  EXPECT_EQ(run(provider->identify()).error(), Failure{failure::unauthorized{}});
  useToken("jenkins-token");
  EXPECT_EQ(run(provider->runs(domain::CIPipeline{domain::CIPipelineID{"team/missing"}, {}, accountID, "", "",
                                                  true, false, {}, {}},
                               1))
                .error(),
            Failure{failure::notFound{}});
  const char* malformed[] = {
      R"({"id": 7})",                        // a number for a string
      R"({"id": "ann", "fullName": null, "x": [})",  // no JSON
  };
  for (const char* body : malformed) {
    standIn.setRoutes(qv::Json::array({{{"target", "/jenkins/me/api/json?tree=id,fullName"}, {"body", body}}}).dump());
    EXPECT_TRUE(std::holds_alternative<failure::malformedResponse>(run(provider->identify()).error())) << body;
  }
  standIn.setRoutes(R"([{"target": "/jenkins/job/deploy/6/api/json?tree=artifacts%5BfileName,relativePath,displayPath%5D",
                         "body": "{\"artifacts\": [null]}"}])");
  const auto nullEntry = run(provider->artifacts(runOf("deploy#6")));
  EXPECT_EQ(std::get<failure::malformedResponse>(nullEntry.error()).description.substr(0, 14), "$.artifacts[0]");
  standIn.setRoutes("[]");
  state["rateLimit"] = {{"retryAfter", 30}};
  serve();
  EXPECT_EQ(run(provider->projects()).error(),
            Failure{failure::rateLimited{qv::timestampFromMicroseconds(30'000'000)}});
  state["rateLimit"] = qv::Json::object({{"without", "reset"}});
  serve();
  useToken("jenkins-token");
  EXPECT_TRUE(std::holds_alternative<failure::rateLimited>(run(provider->projects()).error()));
}

TEST(JenkinsPayloads, LenientValuesAndKindNames) {
  const auto bytes = [](std::string_view text) { return qv::Bytes::fromText(text); };
  const auto build = decodeJenkins<JenkinsBuild>(bytes(R"({"actions": [{}, {"_class": "x"}, {"parameters": [
      {"name": "a", "value": true}, {"name": "b", "value": "true"}, {"name": "c", "value": 3},
      {"name": "d", "value": 2.5}, {"name": "e", "value": {"x": 1}}, {"name": "f", "value": [1]},
      {"name": "g", "value": 1e19}, {"name": "h", "value": -0.0}]}],
      "actions2": null})"))
                         .value();
  ASSERT_EQ(build.actions->size(), 3u);
  EXPECT_FALSE(build.actions->at(1).causes);
  const auto& parameters = *build.actions->at(2).parameters;
  const char* texts[] = {"true", "true", "3", "2.5", nullptr, nullptr, "1e+19", "0"};
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (texts[i] == nullptr) {
      EXPECT_FALSE(parameters[i].value) << i;
    } else {
      EXPECT_EQ(parameters[i].value->textValue(), texts[i]) << i;
    }
  }
  EXPECT_TRUE(std::holds_alternative<bool>(parameters[0].value->value));
  EXPECT_TRUE(std::holds_alternative<std::string>(parameters[1].value->value));
  EXPECT_FALSE(decodeJenkins<JenkinsBuild>(bytes(R"({"actions": [null]})")));
  EXPECT_FALSE(decodeJenkins<JenkinsBuild>(bytes(R"({"number": "7"})")));
  EXPECT_FALSE(decodeJenkins<JenkinsBuild>(bytes(R"({"number": 7.5})")));
  const auto revision = decodeJenkins<JenkinsBuild>(
                            bytes(R"({"actions": [{"lastBuiltRevision": {"sha1": "lower", "SHA1": "upper"}}]})"))
                            .value();
  EXPECT_EQ(revision.actions->at(0).lastBuiltRevision->sha1, "upper");

  const auto inputs = decodeJenkins<std::vector<JenkinsPendingInput>>(bytes(
                          R"([{"id": "Ok1", "inputs": [{"name": "n", "type": "T", "description": "d", "choices": "x",
                               "definition": 5}]}])"))
                          .value();
  const auto& asked = inputs[0].inputs->at(0);
  EXPECT_EQ(asked.type, "T");
  EXPECT_EQ(asked.description, "d");
  EXPECT_FALSE(asked.choices);
  EXPECT_FALSE(asked.definition);
  EXPECT_FALSE(decodeJenkins<std::vector<JenkinsPendingInput>>(bytes(R"([{"inputs": [{"name": 5}]}])")));

  const auto kind = [](std::optional<std::string> className, std::optional<std::string> type) {
    JenkinsParameterDefinition definition;
    definition.className = std::move(className);
    definition.type = std::move(type);
    return definition.kindName();
  };
  EXPECT_EQ(kind("hudson.model.BooleanParameterDefinition", std::nullopt), "BooleanParameterDefinition");
  EXPECT_EQ(kind(std::nullopt, "ChoiceParameterDefinition"), "ChoiceParameterDefinition");
  EXPECT_EQ(kind("", "ChoiceParameterDefinition"), "");
  EXPECT_EQ(kind("...", std::nullopt), "...");
  EXPECT_EQ(kind(std::nullopt, std::nullopt), "");

  EXPECT_FALSE(containsNonIdentifierCharacter(""));
  EXPECT_FALSE(containsNonIdentifierCharacter("Ok-1_a"));
  for (const char* id : {"a b", "a/b", "a.b", "caf\xC3\xA9"}) EXPECT_TRUE(containsNonIdentifierCharacter(id)) << id;
}

TEST(JenkinsAddressing, ReferencesPathsStatusesAndBranches) {
  EXPECT_EQ(buildReference("team/app#12"), (BuildReference{"team/app", 12}));
  EXPECT_EQ(buildReference("a#b#3"), (BuildReference{"a#b", 3}));
  EXPECT_EQ(buildReference("a#+3"), (BuildReference{"a", 3}));
  for (const char* id : {"app", "app#", "app#x", "app#3x", "app#99999999999999999999"})
    EXPECT_FALSE(buildReference(id)) << id;
  EXPECT_EQ(jobPath("team/app"), "job/team/job/app");
  EXPECT_EQ(jobPath("team//app"), "job/team/job/app");
  EXPECT_EQ(jobPath("50% done/a#b c"), "job/50%25%20done/job/a%23b%20c");
  EXPECT_EQ(apiPath("team/app"), "job/team/job/app/api/json");
  EXPECT_EQ(apiPath(""), "api/json");

  const std::tuple<std::optional<std::string>, std::optional<bool>, CIStatus> statuses[] = {
      {"SUCCESS", true, CIStatus::running},      {std::nullopt, false, CIStatus::queued},
      {"", std::nullopt, CIStatus::queued},      {"success", false, CIStatus::succeeded},
      {"FAILURE", false, CIStatus::failed},      {"ABORTED", false, CIStatus::cancelled},
      {"UNSTABLE", false, CIStatus::attention},  {"NOT_BUILT", false, CIStatus::skipped},
      {"ODD", std::nullopt, CIStatus::attention},
  };
  for (const auto& [result, building, status] : statuses)
    EXPECT_EQ(jenkinsBuildStatus(result, building), status) << result.value_or("none");

  const std::pair<std::optional<std::string>, CIStatus> stages[] = {
      {"SUCCESS", CIStatus::succeeded},  {"failed", CIStatus::failed},       {"FAILURE", CIStatus::failed},
      {"RUNNING", CIStatus::running},    {"PAUSED_PENDING_INPUT", CIStatus::awaitingDecision},
      {"ABORTED", CIStatus::cancelled},  {"NOT_EXECUTED", CIStatus::skipped}, {"SKIPPED", CIStatus::skipped},
      {"pending", CIStatus::queued},     {"UNSTABLE", CIStatus::attention},   {std::nullopt, CIStatus::attention},
  };
  for (const auto& [word, status] : stages) EXPECT_EQ(jenkinsStageStatus(word), status) << word.value_or("none");

  EXPECT_EQ(normalisedBranch("refs/remotes/origin/release/1.2"), "release/1.2");
  EXPECT_EQ(normalisedBranch("origin/feature/x"), "feature/x");
  EXPECT_EQ(normalisedBranch("refs/heads/origin/x"), "origin/x");
  EXPECT_EQ(normalisedBranch("main"), "main");
  EXPECT_EQ(normalisedBranch(std::nullopt), "");

  JenkinsParameterDefinition other;
  other.name = "X";
  other.className = "org.example.ExtensibleChoiceParameterDefinition";
  EXPECT_EQ(ciParameter(other)->kind, domain::CIParameterKind{domain::CIParameterKindCase::text{}});
  other.choices = std::vector<std::string>{"a"};
  EXPECT_EQ(ciParameter(other)->kind,
            (domain::CIParameterKind{domain::CIParameterKindCase::choice{{{"a", "a"}}}}));
  other.name = "";
  EXPECT_FALSE(ciParameter(other));
}

}  // namespace
}  // namespace qv::cicd::jenkins
