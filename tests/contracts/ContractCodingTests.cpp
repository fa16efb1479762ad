// The coding rules every contract shares, the AI-tool contract values and whole numbers read out of text.
#include <gtest/gtest.h>

#include <limits>

#include "ContractTestSupport.h"
#include "contracts/AIToolContracts.h"
#include "contracts/AITranscriptContracts.h"
#include "contracts/ContractCoding.h"
#include "contracts/WatchAsk.h"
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
      testing::golden("ai", "AIToolDTO.unversioned"));
  const auto read = fromJson<AIToolDTO>(
      testing::lenientGolden("ai", "AIToolDTO.unversioned"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, tool);

  auto versioned = tool;
  versioned.version = "1.2";
  EXPECT_NE(versioned, tool);
}

TEST(AIToolContracts, SupportTierReadsOnlyItsExactTexts) {
  EXPECT_EQ(fromJson<SupportTierDTO>(testing::golden("ai", "SupportTierDTO.native")), SupportTierDTO::native);
  EXPECT_EQ(qv::fromRaw<SupportTierDTO>("profile"), SupportTierDTO::profile);
  EXPECT_EQ(qv::fromRaw<SupportTierDTO>("PROFILE"), std::nullopt);
}

TEST(AIToolContracts, CapabilitiesNeedAllFiveMembers) {
  EXPECT_TRUE(fromJson<AIToolCapabilitiesDTO>(
      testing::lenientGolden("ai", "AIToolCapabilitiesDTO.generic")));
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
  EXPECT_EQ(jsonText(ProposedActionDTO{Kind::deleteFile, "a"}), testing::golden("ai", "ProposedActionDTO.deleteFile"));
}

TEST(AIToolContracts, NewConversationNoticeNeedsNoticeKindAndText) {
  using Kind = TranscriptEntryDTO::Kind;
  auto entry = [](Kind kind, std::optional<ProductNoticeDTO> notice) {
    TranscriptEntryDTO dto;
    dto.kind = kind;
    dto.notice = std::move(notice);
    return dto;
  };
  EXPECT_TRUE(entry(Kind::notice, ProductNoticeDTO{"newConversation", std::nullopt}).isNewConversationNotice());
  EXPECT_FALSE(entry(Kind::notice, ProductNoticeDTO{"NewConversation", std::nullopt}).isNewConversationNotice());
  EXPECT_FALSE(entry(Kind::notice, std::nullopt).isNewConversationNotice());
  EXPECT_FALSE(entry(Kind::approval, ProductNoticeDTO{"newConversation", std::nullopt}).isNewConversationNotice());
  const auto read = fromJson<TranscriptEntryDTO>(testing::lenientGolden("ai", "TranscriptEntryDTO.newConversation"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->isNewConversationNotice());
}

// The single-key form of enumerations with payloads, through the watch companion's requests.
TEST(SingleKeyForm, ExactlyOneCaseMemberHoldingAnObject) {
  EXPECT_EQ(jsonText(WatchAsk{WatchAskCase::terminals{}}), testing::golden("watch", "WatchAsk.terminals"));
  const auto read = fromJson<WatchAsk>(testing::lenientGolden("watch", "WatchAsk.overview"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(qv::is<WatchAskCase::overview>(*read));
  // Every other form is refused: golden/watch/refused holds them with their messages.
}

}  // namespace
}  // namespace qv::contracts
