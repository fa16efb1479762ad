// Session contexts, failures and their wire form, the capability of each domain, and operation naming.
#include <gtest/gtest.h>

#include "AgentCore/AgentService.h"
#include "AgentCore/OperationNaming.h"
#include "AgentCore/journal/AccessRecord.h"
#include "core/Coder.h"

namespace qv::agent {
namespace {

using domain::CapabilitySet;
using wire::MessageType;
using wire::ServiceDomain;

TEST(SessionContext, ClassFollowsTheCapabilities) {
  const std::vector<std::pair<std::uint32_t, DeviceClass>> cases = {
      {0x7FF, DeviceClass::fullClient}, {0x7FE, DeviceClass::delegated}, {0x2F, DeviceClass::delegated},
      {0x0, DeviceClass::delegated}};
  for (auto [raw, expected] : cases)
    EXPECT_EQ(SessionContext::make(domain::DeviceID{"D"}, CapabilitySet(raw), ConnectionID{}).deviceClass, expected)
        << raw;
}

// Devices act on these codes, domains and flags.
TEST(ServiceFailure, CoreFailuresHoldTheirWireValues) {
  struct Case {
    ServiceFailure failure;
    const char* code;
    const char* domain;
  };
  for (const auto& c : std::vector<Case>{{ServiceFailure::unsupportedOperation, "UNSUPPORTED_OPERATION", "protocol"},
                                         {ServiceFailure::notPermittedForDevice, "NOT_PERMITTED_FOR_DEVICE", "security"},
                                         {ServiceFailure::notAuthorized, "NOT_AUTHORIZED", "security"},
                                         {ServiceFailure::internalError, "INTERNAL_ERROR", "agent"},
                                         {ServiceFailure::malformedMessage, "MALFORMED_MESSAGE", "protocol"}}) {
    EXPECT_EQ(c.failure.code, c.code);
    EXPECT_EQ(c.failure.domain, c.domain);
    EXPECT_FALSE(c.failure.retryable);
    EXPECT_FALSE(c.failure.details);
  }
}

TEST(ServiceFailure, DisabledOnMacNamesOnlyTheAbility) {
  auto failure = ServiceFailure::disabledOnMac(domain::AgentAbility::previewLocalPorts);
  auto text = qv::encodeText(failure, qv::CodingContext::wire());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"code":"DISABLED_ON_MAC","domain":"security","retryable":false,"details":{"ability":"previewLocalPorts"}})");
}

TEST(ServiceFailure, DetailsAreOptionalButRetryableIsNot) {
  auto read = qv::decodeText<ServiceFailure>(R"({"code":"X","domain":"d","retryable":true})", qv::CodingContext::wire());
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->details);
  EXPECT_FALSE(qv::decodeText<ServiceFailure>(R"({"code":"X","domain":"d"})", qv::CodingContext::wire()));

  ServiceFailure absent{"X", "d", false, std::nullopt};
  ServiceFailure empty{"X", "d", false, contracts::ServiceErrorDetails{}};
  ServiceFailure limited{"X", "d", false, contracts::ServiceErrorDetails::forLimit(3)};
  EXPECT_NE(absent, empty);
  EXPECT_NE(empty, limited);
  EXPECT_NE(std::hash<ServiceFailure>{}(absent), std::hash<ServiceFailure>{}(empty));
  EXPECT_EQ(absent.payload(), (contracts::ServiceErrorPayload{"X", "d", false, std::nullopt}));
}

TEST(AgentService, EachDomainRequiresItsCapability) {
  const std::vector<std::pair<ServiceDomain, std::uint32_t>> table = {
      {ServiceDomain::control, 0x0},        {ServiceDomain::workspace, 0x0},   {ServiceDomain::terminal, 0x100},
      {ServiceDomain::files, 0x80},         {ServiceDomain::transfer, 0x80},   {ServiceDomain::search, 0x80},
      {ServiceDomain::git, 0x200},          {ServiceDomain::processes, 0x40},  {ServiceDomain::ai, 0x1},
      {ServiceDomain::notifications, 0x1},  {ServiceDomain::continuousDelivery, 0x1},
      {ServiceDomain::localPreview, 0x100}, {ServiceDomain::databases, 0x80},
  };
  for (auto [domain, raw] : table) EXPECT_EQ(requiredCapability(domain).rawValue, raw) << qv::rawValue(domain);
}

TEST(OperationNaming, TextsTitlesAndFallbacks) {
  EXPECT_EQ(OperationNaming::text(JournalMessageType::journalTurnedOn), "Journal turned on");
  EXPECT_EQ(OperationNaming::text(MessageType::latencyEcho), "Connection latency measured");
  EXPECT_EQ(OperationNaming::text(MessageType{0x0703}), std::nullopt);
  EXPECT_EQ(OperationNaming::title(MessageType{0x0703}), "Operation 0x0703");
  EXPECT_EQ(OperationNaming::title(MessageType{0x070C}), "Operation 0x070C");
  EXPECT_EQ(OperationNaming::title(MessageType{0x1234}), "Operation 0x1234");
  EXPECT_EQ(OperationNaming::title(MessageType::gitRemotes), "Remote addresses requested");
  EXPECT_EQ(OperationNaming::title(MessageType::exportDatabaseQuery), "Database query exported");
}

TEST(OperationNaming, KindsRefineOnlyTheirOwnOperation) {
  struct Case {
    std::uint16_t type;
    std::optional<std::string> kind;
    const char* title;
  };
  const std::vector<Case> cases = {
      {0x0305, "trashWithContents", "Moved to the Trash with its contents"},
      {0x0305, "permanent", "Deleted permanently"},
      {0x0304, "trash", "Renamed"},
      {0x0304, "extension", "Extension changed"},
      {0x0303, "directory", "Folder created"},
      {0x0303, "Directory", "File or folder created"},
      {0x0311, "regular", "Download from this computer started"},
      {0x0311, "preview", "File opened on the device"},
      {0x0311, "offline", "File is being kept on the device"},
      {0x0301, std::nullopt, "File read"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OperationNaming::title(MessageType{c.type}, c.kind), c.title) << c.type << " " << c.kind.value_or("-");
}

TEST(OperationNaming, CodePhrasesAreExact) {
  EXPECT_EQ(OperationNaming::phrase("OUTSIDE_WORKSPACE"), "outside the workspace");
  EXPECT_EQ(OperationNaming::phrase("outside_workspace"), std::nullopt);
  EXPECT_EQ(OperationNaming::reason("outside_workspace"), "this computer could not do it");
  EXPECT_EQ(OperationNaming::reason("ACCESS_REVOKED"), "the device\u2019s access was revoked");
  EXPECT_EQ(OperationNaming::reason("FRAME_TOO_LARGE"), "too large");
  EXPECT_EQ(OperationNaming::reason("RATE_LIMITED"), "too many requests");
}

}  // namespace
}  // namespace qv::agent
