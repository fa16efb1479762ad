// The coding rules every contract shares, the AI-tool contract values and whole numbers read out of text.
#include <gtest/gtest.h>

#include <limits>

#include "ContractTestSupport.h"
#include "contracts/AIToolContracts.h"
#include "contracts/ContractCoding.h"
#include "contracts/WatchContracts.h"
#include "core/Variant.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

TEST(WholeNumber, ReadsSignedDecimalDigitsOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"+12", 12},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"12%", std::nullopt},
      {"1,000", std::nullopt},
      {"1.0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is no ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(wholeNumber(c.text), c.expected) << '"' << c.text << '"';
}

AIToolDTO sampleTool() {
  return AIToolDTO{"helper", "Helper", std::nullopt,
                   AIToolCapabilitiesDTO{SupportTierDTO::native, true, false, true, false}};
}

TEST(AIToolContracts, AbsentVersionIsLeftOutAndNullReadsAsAbsent) {
  const auto tool = sampleTool();
  EXPECT_EQ(
      jsonText(tool),
      R"({"id":"helper","displayName":"Helper","capabilities":{"tier":"native","structuredTranscript":true,)"
      R"("reliableApprovals":false,"interactiveInput":true,"resumableSessions":false}})");
  const auto read = fromJson<AIToolDTO>(
      R"({"id":"helper","displayName":"Helper","version":null,"extra":[1,2],"capabilities":{"tier":"native",)"
      R"("structuredTranscript":true,"reliableApprovals":false,"interactiveInput":true,"resumableSessions":false}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, tool);

  auto versioned = tool;
  versioned.version = "1.2";
  EXPECT_NE(versioned, tool);
}

TEST(AIToolContracts, SupportTierReadsOnlyItsExactTexts) {
  EXPECT_EQ(fromJson<SupportTierDTO>(R"("native")"), SupportTierDTO::native);
  for (const auto* text : {R"("Native")", R"("")", "2", "null"})
    EXPECT_FALSE(fromJson<SupportTierDTO>(text)) << text;
  EXPECT_EQ(qv::fromRaw<SupportTierDTO>("profile"), SupportTierDTO::profile);
  EXPECT_EQ(qv::fromRaw<SupportTierDTO>("PROFILE"), std::nullopt);
}

TEST(AIToolContracts, CapabilitiesNeedAllFiveMembers) {
  EXPECT_FALSE(fromJson<AIToolCapabilitiesDTO>(
      R"({"tier":"generic","structuredTranscript":true,"reliableApprovals":true,"interactiveInput":true})"));
  EXPECT_TRUE(fromJson<AIToolCapabilitiesDTO>(
      R"({"tier":"generic","structuredTranscript":true,"reliableApprovals":true,"interactiveInput":true,)"
      R"("resumableSessions":false,"more":true})"));
  EXPECT_FALSE(fromJson<AIToolCapabilitiesDTO>(
      R"({"tier":"generic","structuredTranscript":1,"reliableApprovals":true,"interactiveInput":true,)"
      R"("resumableSessions":false})"));
}

TEST(AIToolContracts, ToolFromTheDomainCopiesEveryField) {
  const domain::AITool tool{
      domain::AIToolID{"helper"}, "Helper", domain::AIToolVersion{"2.0.1"},
      domain::AIToolCapabilities{domain::SupportTier::profile, false, true, false, true}};
  EXPECT_EQ(toDTO(tool),
            (AIToolDTO{"helper", "Helper", "2.0.1",
                       AIToolCapabilitiesDTO{SupportTierDTO::profile, false, true, false, true}}));
  auto unversioned = tool;
  unversioned.version.reset();
  EXPECT_EQ(toDTO(unversioned).version, std::nullopt);
}

TEST(AIToolContracts, ProposedActionsFromTheDomain) {
  using Kind = ProposedActionDTO::Kind;
  const domain::WorkspaceID workspace{testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")};
  EXPECT_EQ(toDTO(domain::ProposedAction{domain::ProposedActionCase::runCommand{"make test"}}),
            (ProposedActionDTO{Kind::runCommand, "make test"}));
  EXPECT_EQ(
      toDTO(domain::ProposedAction{domain::ProposedActionCase::writeFile{{workspace, {"src", "main.c"}}}}),
      (ProposedActionDTO{Kind::writeFile, "src/main.c"}));
  EXPECT_EQ(toDTO(domain::ProposedAction{
                domain::ProposedActionCase::deleteFile{domain::WorkspacePath::root(workspace)}}),
            (ProposedActionDTO{Kind::deleteFile, ""}));
  EXPECT_EQ(toDTO(domain::ProposedAction{domain::ProposedActionCase::other{"fetch a page"}}),
            (ProposedActionDTO{Kind::other, "fetch a page"}));
  EXPECT_EQ(jsonText(ProposedActionDTO{Kind::deleteFile, "a"}), R"({"kind":"deleteFile","value":"a"})");
  EXPECT_FALSE(fromJson<ProposedActionDTO>(R"({"kind":"runCommand"})"));
}

TEST(AIToolContracts, NewConversationNoticeNeedsNoticeKindAndText) {
  using Kind = TranscriptEntryDTO::Kind;
  EXPECT_TRUE(
      (TranscriptEntryDTO{Kind::notice, ProductNoticeDTO{"newConversation"}}.isNewConversationNotice()));
  EXPECT_FALSE(
      (TranscriptEntryDTO{Kind::notice, ProductNoticeDTO{"NewConversation"}}.isNewConversationNotice()));
  EXPECT_FALSE((TranscriptEntryDTO{Kind::notice, std::nullopt}.isNewConversationNotice()));
  EXPECT_FALSE(
      (TranscriptEntryDTO{Kind::approval, ProductNoticeDTO{"newConversation"}}.isNewConversationNotice()));
  const auto read =
      fromJson<TranscriptEntryDTO>(R"({"kind":"notice","notice":{"kind":"newConversation"},"id":"x"})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->isNewConversationNotice());
  EXPECT_FALSE(fromJson<TranscriptEntryDTO>(R"({"kind":"Notice"})"));
}

// The single-key form of enumerations with payloads, through the watch companion's requests.
TEST(SingleKeyForm, ExactlyOneCaseMemberHoldingAnObject) {
  EXPECT_EQ(jsonText(WatchAsk{WatchAskCase::terminals{}}), R"({"terminals":{}})");
  const auto read = fromJson<WatchAsk>(R"({"overview":{},"unknown":1})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(qv::is<WatchAskCase::overview>(*read));
  for (const auto* text : {R"({})", R"({"tail":{},"answer":{}})", R"({"tail":null})", R"({"tail":"x"})",
                           R"({"Terminals":{}})", R"(["tail"])"})
    EXPECT_FALSE(fromJson<WatchAsk>(text)) << text;

  const auto failure = qv::decodeText<WatchAsk>(R"({"tail":{},"answer":{}})");
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().message, "Invalid number of keys found, expected one.");
}

}  // namespace
}  // namespace qv::contracts
