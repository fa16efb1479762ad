// The JSON forms of the CI values: identifiers, single-key kinds, left-out optionals and the read defaults.
#include <gtest/gtest.h>

#include "DomainTestSupport.h"
#include "core/Coder.h"
#include "domain/CIArtifact.h"
#include "domain/CIParameter.h"
#include "domain/CIPipeline.h"

namespace qv::domain {
namespace {

using test::uuid;
const std::string account = R"({"rawValue":"0F8FAD5B-D9CB-469F-A165-70867728950E"})";

template <class T>
std::string written(const T& value, const qv::CodingContext& context = qv::CodingContext::seconds()) {
  return qv::encodeText(value, context).value();
}

// Reads the text and, when it reads, writes it back: the round trip or the decoder's failure text.
template <class T>
std::string reread(std::string_view text) {
  const auto value = qv::decodeText<T>(text, qv::CodingContext::seconds());
  if (!value) return "error " + value.error().path + ": " + value.error().message;
  return written(*value);
}

TEST(CICoding, WrittenForms) {
  const CIParameter parameter{"env", std::nullopt, std::nullopt, booleanParameterKind(), "false", true};
  EXPECT_EQ(
      written(parameter),
      R"({"name":"env","kind":{"flag":{"checked":"true","unchecked":"false"}},"defaultValue":"false","isRequired":true})");
  EXPECT_EQ(written(CIParameterKind{CIParameterKindCase::choice{}}), R"({"choice":{"_0":[]}})");
  EXPECT_EQ(written(CIParameterKind{CIParameterKindCase::secret{}}), R"({"secret":{}})");
  EXPECT_EQ(written(CIPipelineCapabilities::none),
            R"({"canDispatch":false,"canCancelRun":false,"canRerunRun":false,"rerunsFailedJobsOnly":false,)"
            R"("deliversLogIncrementally":false,"refRequirement":"required","canRerunFailedJobsOnly":false,)"
            R"("reportsRunParameters":false,"acceptsJobVariables":false,"canRerunWithDebugLogging":false,)"
            R"("acceptsExtraParameters":false})");
  EXPECT_EQ(
      written(CIRunAddress{CIAccountID{uuid}, CIPipelineID{"p"}, std::nullopt, std::nullopt, std::nullopt}),
      R"({"account":)" + account + R"(,"pipeline":{"rawValue":"p"}})");
  const CIAccount withRoot{CIAccountID{uuid},
                           CIProviderKind::gitlabCI,
                           Url::parse("https://gitlab.example/api/v4").value(),
                           "ann",
                           "Ann",
                           qv::timestampFromMicroseconds(1'500'000)};
  EXPECT_EQ(written(withRoot),
            R"({"id":)" + account +
                R"(,"kind":"gitlabCI","apiRoot":"https://gitlab.example/api/v4","login":"ann",)"
                R"("displayName":"Ann","addedAt":1.5})");
  const CIStep step{3, "test", CIStatus::failed, "failure", std::nullopt, std::nullopt};
  EXPECT_EQ(written(step), R"({"order":3,"name":"test","status":"failed","providerStatus":"failure"})");
}

TEST(CICoding, ReadTable) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case kinds[] = {
      {R"({"text":{},"note":1})", R"({"text":{}})"},
      {R"({"text":{},"number":{}})", "error $: Invalid number of keys found, expected one."},
      {R"({})", "error $: Invalid number of keys found, expected one."},
      {R"({"text":true})", "error $.text: expected object, found boolean"},
      {R"({"flag":{"checked":"y"}})", "error $.flag.unchecked: missing required key"},
      {R"({"choice":{"_0":[{"value":"a","label":"A"}]}})",
       R"({"choice":{"_0":[{"value":"a","label":"A"}]}})"},
      {R"({"choice":{"_0":[{"value":"a"}]}})", "error $.choice._0[0].label: missing required key"},
  };
  for (const auto& [text, expected] : kinds) EXPECT_EQ(reread<CIParameterKind>(text), expected) << text;

  const Case decisions[] = {
      {R"({"id":"1","subject":"Deploy","isDecidableByViewer":true,"allowsRejection":false})",
       R"({"id":"1","subject":"Deploy","isDecidableByViewer":true,"allowsRejection":false,"acceptsComment":true,)"
       R"("requestedValues":[],"parameters":[]})"},
      {R"({"id":"1","subject":"D","isDecidableByViewer":true,"allowsRejection":true,"acceptsComment":null,"parameters":null})",
       R"({"id":"1","subject":"D","isDecidableByViewer":true,"allowsRejection":true,"acceptsComment":true,)"
       R"("requestedValues":[],"parameters":[]})"},
      {R"({"id":"1","subject":"D","allowsRejection":true})",
       "error $.isDecidableByViewer: missing required key"},
  };
  for (const auto& [text, expected] : decisions) EXPECT_EQ(reread<CIPendingDecision>(text), expected) << text;

  const std::string six =
      R"("canDispatch":true,"canCancelRun":true,"canRerunRun":false,"rerunsFailedJobsOnly":false,)"
      R"("deliversLogIncrementally":true)";
  EXPECT_EQ(qv::decodeText<CIPipelineCapabilities>("{" + six + R"(,"refRequirement":"optional"})").value(),
            (CIPipelineCapabilities{true, true, false, false, true, CIRefRequirement::optional}));
  EXPECT_EQ(reread<CIPipelineCapabilities>("{" + six + "}"), "error $.refRequirement: missing required key");
  EXPECT_EQ(reread<CIPipelineCapabilities>("{" + six + R"(,"refRequirement":"Optional"})"),
            R"(error $.refRequirement: unknown case "Optional")");

  const Case artifacts[] = {
      {R"({"id":"a","name":"logs","isExpired":true,"jobID":null})",
       R"({"id":"a","name":"logs","isExpired":true})"},
      {R"({"id":"a","name":"logs","sizeInBytes":12,"isExpired":false,"jobID":{"rawValue":"7"}})",
       R"({"id":"a","name":"logs","sizeInBytes":12,"isExpired":false,"jobID":{"rawValue":"7"}})"},
      {R"({"id":"a","name":"logs","isExpired":false,"jobID":"7"})",
       "error $.jobID: expected object, found string"},
  };
  for (const auto& [text, expected] : artifacts) EXPECT_EQ(reread<CIArtifact>(text), expected) << text;

  const Case accounts[] = {
      {R"({"id":)" + account +
           R"(,"kind":"circle","apiRoot":"https://x","login":"a","displayName":"","addedAt":0})",
       R"(error $.kind: unknown case "circle")"},
      {R"({"id":)" + account + R"(,"kind":"jenkins","apiRoot":"https://x","login":"a","addedAt":0})",
       "error $.displayName: missing required key"},
      {R"({"id":)" + account +
           R"(,"kind":"jenkins","apiRoot":"https://x","login":"a","displayName":"","addedAt":2.5,"token":"s3cret"})",
       R"({"id":)" + account +
           R"(,"kind":"jenkins","apiRoot":"https://x","login":"a","displayName":"","addedAt":2.5})"},
      {R"({"id":{"rawValue":"nope"},"kind":"jenkins","apiRoot":"https://x","login":"a","displayName":"","addedAt":0})",
       "error $.id.rawValue: not a UUID"},
  };
  for (const auto& [text, expected] : accounts) EXPECT_EQ(reread<CIAccount>(text), expected) << text;

  EXPECT_EQ(reread<CIRunAddress>(R"({"account":)" + account + R"(,"pipeline":{"rawValue":"p"},"run":null})"),
            R"({"account":)" + account + R"(,"pipeline":{"rawValue":"p"}})");
  EXPECT_EQ(reread<CIRunAddress>(R"({"account":)" + account + R"(,"pipeline":"p"})"),
            "error $.pipeline: expected object, found string");
}

TEST(CICoding, PipelineAndJobRoundTrip) {
  const qv::Timestamp at = qv::timestampFromMicroseconds(1'700'000'000'000'000);
  const CIRun run{CIRunID{"41"},
                  CIPipelineID{"ci.yml"},
                  CIProjectID{"o/r"},
                  CIAccountID{uuid},
                  7,
                  "Fix",
                  CIStatus::running,
                  "in_progress",
                  "main",
                  "abc",
                  "push",
                  "ann",
                  at,
                  at,
                  std::nullopt,
                  Url::parse("https://example.com/runs/41")};
  CIPipeline pipeline{CIPipelineID{"ci.yml"},
                      CIProjectID{"o/r"},
                      CIAccountID{uuid},
                      "CI",
                      ".github/workflows/ci.yml",
                      true,
                      false,
                      CIPipelineCapabilities::none,
                      run};
  for (const auto& context : {qv::CodingContext::seconds(), qv::CodingContext::secondsSince2001()})
    EXPECT_EQ(qv::decodeText<CIPipeline>(written(pipeline, context), context).value(), pipeline);
  auto withoutRun = pipeline;
  withoutRun.lastRun.reset();
  EXPECT_EQ(written(withoutRun).find("lastRun"), std::string::npos);
  EXPECT_EQ(withoutRun.lastStatus(), std::nullopt);
  EXPECT_EQ(pipeline.lastStatus(), CIStatus::running);
  auto otherFlag = withoutRun;
  otherFlag.capabilities.acceptsExtraParameters = true;
  EXPECT_NE(otherFlag, withoutRun);
  EXPECT_NE(pipeline, withoutRun);

  const CIJob job{CIJobID{"9"},     CIRunID{"41"}, CIProjectID{"o/r"}, CIAccountID{uuid}, "build", "test",
                  CIStatus::failed, "failed",      std::nullopt,       std::nullopt,      {},      {}};
  const auto text = written(job);
  EXPECT_NE(text.find(R"("actions":[],"steps":[])"), std::string::npos) << text;
  EXPECT_EQ(qv::decodeText<CIJob>(text).value(), job);
  auto missingActions = qv::parseJson(text).value();
  missingActions.erase("actions");
  EXPECT_FALSE(qv::decode<CIJob>(missingActions));
  auto duplicated = qv::parseJson(text).value();
  duplicated["actions"] = qv::Json::array({"retry", "retry", "play"});
  EXPECT_EQ(qv::decode<CIJob>(duplicated).value().actions,
            (qv::EnumSet<CIJobAction>{CIJobAction::retry, CIJobAction::play}));
}

}  // namespace
}  // namespace qv::domain
