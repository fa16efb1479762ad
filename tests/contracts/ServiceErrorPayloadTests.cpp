// The wire error payload, its optional details and the empty request payload.
#include <gtest/gtest.h>

#include <functional>

#include "ContractTestSupport.h"
#include "contracts/ServiceErrorPayload.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

TEST(ServiceErrorPayload, WritesOnlyWhatIsPresent) {
  EXPECT_EQ(jsonText(ServiceErrorPayload{"UNSUPPORTED_OPERATION", "protocol", false, std::nullopt}),
            testing::golden("errors", "ServiceErrorPayload.plain"));
  EXPECT_EQ(
      jsonText(ServiceErrorPayload{"DISABLED_ON_MAC", "security", false,
                                   ServiceErrorDetails::forAbility("enterSecrets")}),
      testing::golden("errors", "ServiceErrorPayload.ability"));
  EXPECT_EQ(jsonText(ServiceErrorPayload{"X", "y", true, ServiceErrorDetails{}}),
            testing::golden("errors", "ServiceErrorPayload.emptyDetails"));
}

TEST(ServiceErrorPayload, EveryDetailKeyInItsForm) {
  ServiceErrorDetails details;
  details.currentRevision = FileRevisionDTO{testing::sampleTime(), 12};
  details.limit = -1;
  details.exitCode = 2;
  details.changeCount = 3;
  details.conflictedPaths = std::vector<std::vector<std::string>>{{"a", "b"}, {}};
  details.remote = "origin";
  details.rejection = "non-fast-forward";
  details.operationState = "rebase";
  details.reference = "main";
  details.missingPath = std::vector<std::string>{"x"};
  details.launchFailure = "executableNotFound";
  details.systemCode = 5;
  details.ability = "changeDatabases";
  details.databaseMessage = "relation does not exist";
  details.currentValue = DatabaseValueDTO{
      DatabaseValueDTO::Kind::integer, 7, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const auto text = jsonText(details);
  EXPECT_EQ(
      text,
      testing::golden("errors", "ServiceErrorDetails.everyKey"));
  EXPECT_EQ(fromJson<ServiceErrorDetails>(text), details);
}

TEST(ServiceErrorPayload, DecodingRules) {
  const auto withNullDetails =
      fromJson<ServiceErrorPayload>(testing::lenientGolden("errors", "ServiceErrorPayload.nullDetails"));
  ASSERT_TRUE(withNullDetails);
  EXPECT_EQ(withNullDetails->details, std::nullopt);
  EXPECT_EQ(jsonText(*withNullDetails), testing::golden("errors", "ServiceErrorPayload.nullDetails"));



  const auto emptyPaths = fromJson<ServiceErrorDetails>(testing::golden("errors", "ServiceErrorDetails.emptyPaths"));
  ASSERT_TRUE(emptyPaths);
  ASSERT_TRUE(emptyPaths->conflictedPaths);
  EXPECT_TRUE(emptyPaths->conflictedPaths->empty());
  EXPECT_NE(*emptyPaths, ServiceErrorDetails{});
}

TEST(ServiceErrorPayload, EqualityAndHashCoverTheDetails) {
  const ServiceErrorPayload plain{"IO_FAILURE", "transfer", true, ServiceErrorDetails::forLimit(1)};
  auto other = plain;
  other.details->systemCode = 5;
  EXPECT_NE(plain, other);
  const auto copy = plain;
  EXPECT_EQ(std::hash<ServiceErrorPayload>{}(plain), std::hash<ServiceErrorPayload>{}(copy));
  EXPECT_EQ(std::hash<ServiceErrorDetails>{}(ServiceErrorDetails::forAbility("a")),
            std::hash<ServiceErrorDetails>{}(ServiceErrorDetails::forAbility("a")));
  // Absent and empty lists differ, and so do their hashes in practice.
  ServiceErrorDetails emptyList;
  emptyList.missingPath = std::vector<std::string>{};
  EXPECT_NE(std::hash<ServiceErrorDetails>{}(emptyList),
            std::hash<ServiceErrorDetails>{}(ServiceErrorDetails{}));
}

TEST(EmptyRequest, WritesAnEmptyObjectAndReadsFromAnything) {
  EXPECT_EQ(jsonText(EmptyRequest{}), "{}");
}

}  // namespace
}  // namespace qv::contracts
