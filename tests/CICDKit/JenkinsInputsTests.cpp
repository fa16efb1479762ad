// Jenkins input steps as pending decisions against the stand-in's Jenkins personality, and what an input
// asks for on its own.
#include <gtest/gtest.h>

#include "CICDKit/jenkins/JenkinsPayloads.h"
#include "CICDKit/jenkins/JenkinsProvider.h"
#include "PersonalityTest.h"

namespace qv::cicd::jenkins {
namespace {

namespace failure = domain::CIProviderFailureCase;
using domain::CIStatus;
using Failure = domain::CIProviderFailure;

class JenkinsInputsTest : public PersonalityTest {
 protected:
  JenkinsInputsTest() : PersonalityTest("jenkins", domain::CIProviderKind::jenkins, "/jenkins", "jenkins-token") {}

  void SetUp() override {
    PersonalityTest::SetUp();
    // A pipeline build of "team/50% done #2" waiting at three inputs (and one without an id).
    auto& builds = state["jobs"][1]["jobs"][0]["builds"];
    builds.insert(builds.begin(), qv::parseJson(R"({
      "_class": "org.jenkinsci.plugins.workflow.job.WorkflowRun", "number": 4, "result": null,
      "building": true, "displayName": "#4", "stages": [{"id": "1", "name": "Gate", "status": "PAUSED_PENDING_INPUT"}],
      "pendingInputs": [
        {"id": "Gate-1_a", "message": "  Deploy to production?\n", "proceedText": "Go", "inputs": [
          {"definition": {"_class": "hudson.model.BooleanParameterDefinition", "name": "B",
                          "defaultParameterValue": {"name": "B", "value": false}}, "name": "B"},
          {"type": "StringParameterDefinition", "name": "T",
           "definition": {"defaultParameterValue": {"name": "T", "value": "x"}}},
          {"definition": {"_class": "hudson.model.ChoiceParameterDefinition", "name": "C"}}]},
        {"id": "Upload", "inputs": [
          {"definition": {"_class": "hudson.model.FileParameterDefinition", "name": "F"}},
          {"definition": {"_class": "hudson.model.BooleanParameterDefinition", "name": "B"}}]},
        {"id": "", "message": "no id"},
        {"id": "Plain", "message": "Continue?", "inputs": [{"definition": {"_class": "X"}}]}]
    })").value());
    serve();
  }

  domain::CIRun waiting() {
    const domain::CIPipeline pipeline{domain::CIPipelineID{"team/50% done #2"}, {}, accountID, "", "", true,
                                      false, {}, {}};
    return run(provider->runs(pipeline, 1)).value().at(0);
  }
  std::vector<domain::CIPendingDecision> decisionsOf(const domain::CIRun& build) {
    return run(provider->pendingDecisions(build)).value();
  }
};

TEST_F(JenkinsInputsTest, InputsABuildWaitsAtAreDecisions) {
  const auto build = waiting();
  ASSERT_EQ(build.status, CIStatus::running);
  standIn.clearRequests();
  const auto decisions = decisionsOf(build);
  EXPECT_EQ(targets(),
            std::vector<std::string>{"GET /jenkins/job/team/job/50%25%20done%20%232/4/wfapi/pendingInputActions"});
  ASSERT_EQ(decisions.size(), 3u);  // the input without an id is left out

  const auto& gate = decisions[0];
  EXPECT_EQ(gate.id, "Gate-1_a");
  EXPECT_EQ(gate.subject, "Deploy to production?");
  EXPECT_EQ(gate.explanation, "#4");
  EXPECT_TRUE(gate.isDecidableByViewer);
  EXPECT_TRUE(gate.allowsRejection);
  EXPECT_FALSE(gate.acceptsComment);
  EXPECT_TRUE(gate.requestedValues.empty());
  ASSERT_EQ(gate.parameters.size(), 3u);
  EXPECT_EQ(gate.parameters[0].kind, domain::booleanParameterKind());
  EXPECT_EQ(gate.parameters[0].defaultValue, "false");
  EXPECT_EQ(gate.parameters[1].defaultValue, "x");
  EXPECT_EQ(gate.parameters[2].kind, domain::CIParameterKind{domain::CIParameterKindCase::text{}});

  const auto& upload = decisions[1];
  EXPECT_EQ(upload.subject, "#4");
  EXPECT_FALSE(upload.explanation);
  EXPECT_TRUE(upload.parameters.empty());
  EXPECT_EQ(upload.requestedValues, (std::vector<std::string>{"F", "B"}));

  // An unnamed value asks for nothing.
  EXPECT_TRUE(decisions[2].parameters.empty());
  EXPECT_TRUE(decisions[2].requestedValues.empty());

  // Finished runs, runs without a build and jobs without a stage interface are not asked.
  standIn.clearRequests();
  auto finished = build;
  finished.status = CIStatus::succeeded;
  EXPECT_TRUE(decisionsOf(finished).empty());
  auto unaddressed = build;
  unaddressed.id = domain::CIRunID{"team"};
  EXPECT_TRUE(decisionsOf(unaddressed).empty());
  EXPECT_TRUE(targets().empty());
  auto freestyle = build;
  freestyle.id = domain::CIRunID{"deploy#7"};
  EXPECT_TRUE(decisionsOf(freestyle).empty());  // 404: the job has no stage interface
  EXPECT_TRUE(decisionsOf(freestyle).empty());
  EXPECT_EQ(targets().size(), 1u);

  standIn.setRoutes(R"([{"target": "/jenkins/job/team/job/50%25%20done%20%232/4/wfapi/pendingInputActions",
                         "body": "[{\"id\": 5}]"}])");
  EXPECT_TRUE(decisionsOf(build).empty());  // undecodable: swallowed
}

TEST_F(JenkinsInputsTest, ProceedingAbortingAndSubmittingValues) {
  const auto build = waiting();
  const auto decisions = decisionsOf(build);
  const std::string path = "/jenkins/job/team/job/50%25%20done%20%232/4";

  standIn.clearRequests();
  EXPECT_EQ(run(provider->approve(decisions[1], build, {})).error(), Failure{failure::unsupportedAction{}});
  EXPECT_EQ(run(provider->decide(decisions[1], build, true, "")).error(), Failure{failure::unsupportedAction{}});
  EXPECT_EQ(run(provider->approve(decisions[2], build, {{"x", "y"}})).error(),
            Failure{failure::unsupportedAction{}});
  EXPECT_TRUE(targets().empty());

  ASSERT_TRUE(run(provider->decide(decisions[1], build, false, "not today")));  // answered 302
  EXPECT_EQ(logged().back()["target"], path + "/input/Upload/abort");
  EXPECT_EQ(logged().back()["body"], "");
  ASSERT_TRUE(run(provider->approve(decisions[2], build, {})));
  EXPECT_EQ(targets().back(), "POST " + path + "/input/Plain/proceedEmpty");

  ASSERT_TRUE(run(provider->approve(decisions[0], build, {{"B", "true"}})));
  const auto submitted = logged().back();
  EXPECT_EQ(submitted["target"], path + "/wfapi/inputSubmit?inputId=Gate-1_a");
  EXPECT_EQ(submitted["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  QueryItems form;
  form.emplace_back("json", R"({"parameter":[{"name":"B","value":true},{"name":"T","value":"x"},)"
                            R"({"name":"C","value":""}]})");
  EXPECT_EQ(submitted["body"], formEncoded(form));
  EXPECT_TRUE(decisionsOf(build).empty());  // the stand-in took every answer

  // A malformed id never reaches a path; a run without a build is refused before the id is read.
  for (const char* id : {"a/b", "a b", "caf\xC3\xA9", ""}) {
    auto odd = decisions[2];
    odd.id = id;
    EXPECT_EQ(run(provider->decide(odd, build, false, "")).error(),
              Failure{failure::malformedResponse{"input with a malformed id"}})
        << id;
  }
  auto unaddressed = build;
  unaddressed.id = domain::CIRunID{"team"};
  EXPECT_EQ(run(provider->decide(decisions[2], unaddressed, false, "")).error(),
            Failure{failure::malformedResponse{"build without a reference: team"}});
  EXPECT_EQ(run(provider->approve(decisions[0], unaddressed, {})).error(),
            Failure{failure::malformedResponse{"build without a reference: team"}});
}

}  // namespace
}  // namespace qv::cicd::jenkins
