// The umbrella failure: equality, hashing and how it is classified.
#include <gtest/gtest.h>

#include "domain/DomainFailure.h"
#include "domain/ProcessSnapshot.h"

namespace qv::domain {
namespace {

const WorkspaceID someWorkspace{qv::Uuid::parse("11111111-1111-1111-1111-111111111111").value()};

TEST(DomainFailure, DisabledOnMacComparesItsAbility) {
  const DomainFailure unnamed = DomainFailureCase::disabledOnMac{};
  const DomainFailure secrets = DomainFailureCase::disabledOnMac{"enterSecrets"};
  EXPECT_NE(unnamed, secrets);
  EXPECT_EQ(secrets, (DomainFailure{DomainFailureCase::disabledOnMac{"enterSecrets"}}));
  EXPECT_EQ(std::hash<DomainFailure>{}(secrets), std::hash<DomainFailure>{}(DomainFailureCase::disabledOnMac{"enterSecrets"}));
}

TEST(DomainFailure, NestedPayloadsTakePartInEquality) {
  const WorkspaceID otherWorkspace{qv::Uuid::parse("22222222-2222-2222-2222-222222222222").value()};
  auto conflicts = [](WorkspaceID workspace, std::string name) {
    return DomainFailure{
        DomainFailureCase::git{GitServiceErrorCase::conflictsPresent{{WorkspacePath{workspace, {std::move(name)}}}}}};
  };
  EXPECT_EQ(conflicts(someWorkspace, "a"), conflicts(someWorkspace, "a"));
  EXPECT_EQ(std::hash<DomainFailure>{}(conflicts(someWorkspace, "a")),
            std::hash<DomainFailure>{}(conflicts(someWorkspace, "a")));
  EXPECT_NE(conflicts(someWorkspace, "a"), conflicts(someWorkspace, "b"));
  EXPECT_NE(conflicts(someWorkspace, "a"), conflicts(otherWorkspace, "a"));
  EXPECT_NE((DomainFailure{DomainFailureCase::workspace{WorkspaceErrorCase::rootUnavailable{someWorkspace}}}),
            (DomainFailure{DomainFailureCase::workspace{WorkspaceErrorCase::rootUnavailable{otherWorkspace}}}));
}

TEST(DomainFailure, Classification) {
  using namespace DomainFailureCase;
  struct Case {
    const char* label;
    DomainFailure failure;
    bool transient;
    bool needsUser;
  };
  const Case cases[] = {
      {"file io", file{FileServiceErrorCase::ioFailure{5}}, true, false},
      {"file io other code", file{FileServiceErrorCase::ioFailure{-1}}, true, false},
      {"transfer io", transfer{TransferErrorCase::ioFailure{28}}, true, false},
      {"terminal io", terminal{TerminalErrorCase::ioFailure{5}}, true, false},
      {"offline", connection{ConnectionFailureCase::agentOffline{}}, true, false},
      {"no network", connection{ConnectionFailureCase::noNetwork{}}, true, false},
      {"servers", connection{ConnectionFailureCase::serversUnreachable{}}, true, false},
      {"absent", connection{ConnectionFailureCase::agentAbsent{}}, true, false},
      {"asleep", connection{ConnectionFailureCase::agentAsleep{}}, false, false},
      {"incompatible", connection{ConnectionFailureCase::incompatibleProtocol{{1, 85}, {1, 85}}}, false, false},
      {"busy", connection{ConnectionFailureCase::agentBusy{}}, false, false},
      {"root unavailable", workspace{WorkspaceErrorCase::rootUnavailable{someWorkspace}}, false, true},
      {"read only", workspace{WorkspaceErrorCase::readOnly{someWorkspace}}, false, false},
      {"conflicts", git{GitServiceErrorCase::conflictsPresent{}}, false, true},
      {"credentials", git{GitServiceErrorCase::authenticationRequired{"origin"}}, false, true},
      {"search", search{SearchErrorCase::invalidPattern{3}}, false, false},
      {"ai", ai{AIServiceErrorCase::conversationGone{}}, false, false},
      {"disabled", disabledOnMac{}, false, true},
      {"disabled named", disabledOnMac{"changeDatabases"}, false, true},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(isTransient(testCase.failure), testCase.transient) << testCase.label;
    EXPECT_EQ(needsUserAction(testCase.failure), testCase.needsUser) << testCase.label;
  }
}

TEST(DomainFailure, DescribesItselfWithoutPayloadTexts) {
  const DomainFailure failure = DomainFailureCase::workspace{WorkspaceErrorCase::malformedPath{PathNormalizer::Rejection::nullByte}};
  const auto info = errorInfo(failure);  // found through the failure's cases
  EXPECT_EQ(info.typeName, "DomainFailure");
  EXPECT_EQ(info.code, 0);
  EXPECT_EQ(info.underlying, qv::describe(errorInfo(WorkspaceError{WorkspaceErrorCase::malformedPath{PathNormalizer::Rejection::nullByte}})));
  const ProcessError launch = ProcessErrorCase::launchFailed{LaunchFailureReasonCase::systemError{13}};
  EXPECT_NE(qv::describe(errorInfo(launch)).find("errno 13"), std::string::npos);
  const auto git = errorInfo(DomainFailure{DomainFailureCase::git{GitServiceErrorCase::authenticationRequired{"secret-remote"}}});
  EXPECT_EQ(qv::describe(git).find("secret-remote"), std::string::npos);
}

}  // namespace
}  // namespace qv::domain
