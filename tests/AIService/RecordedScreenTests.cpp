// The tools' screen adapters and profiles written for them on screens recorded from the real interactive
// tools: the question found while it is asked, with the reply that answers it, and nothing before or
// after; the recorded terminal bytes, rendered, read as the recorded screen does and reach a device as
// the golden approval payload.
#include <gtest/gtest.h>

#include <algorithm>

#include "AIService/KnownTool.h"
#include "AIService/ProfileDrivenAdapter.h"
#include "AIService/ToolCatalog.h"
#include "ToolScreens.h"
#include "contracts/AISessionContracts.h"
#include "core/Coder.h"
#include "domain/RequestDetector.h"
#include "support/GoldenTexts.h"

namespace qv::ai {
namespace {

namespace Request = domain::DetectedRequestCase;

struct Recorded {
  std::string tool;
  // A profile written for the tool, when there is one.
  const std::string* profile;
  // What the profile's approval describes.
  std::string profileAsks;
  // The replies to approve and to reject.
  std::string approve;
  std::string reject;
};

const Recorded recordings[] = {
    {"qwen", &test::qwenProfile, "Waiting for user confirmation", "1", "4"},
    {"gemini", &test::geminiProfile, "Shell", "1", "3"},
    {"claude", nullptr, {}, "1", "4"},
    {"codex", nullptr, {}, "1", "3"},
    // Buttons chosen with the arrow keys, the first one selected.
    {"opencode", nullptr, {}, "", "\x1b[C\x1b[C"},
    // Its list takes no typed number: Return picks the highlighted option ("Yes", where the list
    // opens) and Esc cancels, each a key of its own with no line feed after it.
    {"grok", nullptr, {}, std::string("\r\0", 2), std::string("\x1b\0", 2)},
};

std::shared_ptr<AIToolAdapter> screenAdapter(const std::string& tool) {
  return ToolCatalog::knownToolAdapter(*std::ranges::find(builtInKnownTools(), tool, &KnownTool::id),
                                       ToolLocator{{}}, {});
}

std::optional<domain::DetectedApproval> approvalOn(const AIToolAdapter& adapter, const std::string& screen) {
  ParserState state;
  const auto parsed = adapter.parse(OutputFragment{}, screen, state);
  if (!parsed.request) return std::nullopt;
  const auto* approval = std::get_if<Request::approval>(&*parsed.request);
  if (!approval) return std::nullopt;
  return approval->request;
}

// What reaches the tool for a reply: its steps one after another, else the text and a line feed.
std::string reaching(const std::string& reply) {
  if (!domain::ApprovalReplies::hasSteps(reply)) return reply + "\n";
  std::string text;
  for (const auto& step : domain::ApprovalReplies::steps(reply)) text += step;
  return text;
}

std::string typed(const AIToolAdapter& adapter, domain::ApprovalDecision decision,
                  const domain::DetectedApproval& asked) {
  ParserState state;
  const auto input = adapter.encodeDecision(decision, PendingApproval{{}, asked.replies}, state);
  std::string text(input.bytes.asText());
  for (const auto& step : input.then) text += step.asText();
  return text;
}

TEST(RecordedScreens, TheToolsScreenAdapterFindsOnlyTheQuestionAndAnswersIt) {
  for (const auto& recorded : recordings) {
    const auto adapter = screenAdapter(recorded.tool);
    for (const char* moment : {"ready", "finished"})
      EXPECT_FALSE(approvalOn(*adapter, test::recordedScreen(recorded.tool + "-" + moment + ".txt")))
          << recorded.tool << " " << moment;
    const auto asked = approvalOn(*adapter, test::recordedScreen(recorded.tool + "-approval.txt"));
    ASSERT_TRUE(asked) << recorded.tool;
    const auto* command = std::get_if<domain::ProposedActionCase::runCommand>(&asked->action);
    ASSERT_TRUE(command) << recorded.tool << ": " << asked->description;
    EXPECT_TRUE(command->command.starts_with("touch /tmp/")) << command->command;
    EXPECT_EQ(typed(*adapter, domain::ApprovalDecision::approve, *asked), reaching(recorded.approve)) << recorded.tool;
    EXPECT_EQ(typed(*adapter, domain::ApprovalDecision::reject, *asked), reaching(recorded.reject)) << recorded.tool;
  }
}

TEST(RecordedScreens, AProfileWrittenForTheToolFindsOnlyTheQuestion) {
  for (const auto& recorded : recordings) {
    if (!recorded.profile) continue;
    auto profile = ToolProfile::read(*recorded.profile);
    ASSERT_TRUE(profile) << profile.error();
    const ProfileDrivenAdapter adapter(*profile, ToolLocator{{}}, domain::RiskAssessor::standard(), {});
    for (const char* moment : {"ready", "finished"})
      EXPECT_FALSE(adapter.approvalOn(test::recordedScreen(recorded.tool + "-" + moment + ".txt")))
          << recorded.tool << " " << moment;
    const auto asked = adapter.approvalOn(test::recordedScreen(recorded.tool + "-approval.txt"));
    ASSERT_TRUE(asked) << recorded.tool;
    EXPECT_EQ(asked->description, recorded.profileAsks);
    EXPECT_EQ(asked->replies, (domain::ApprovalReplies{recorded.approve, recorded.reject}));
  }
}

// The screen the recorded bytes leave on an 80 by 40 terminal.
std::string renderedApprovalScreen(const std::string& tool) {
  terminal::KeyframeScreen screen(80, 40);
  const auto bytes = test::recordedScreen(tool + "-approval.bytes");
  const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  screen.feed(data);
  return test::screenText(screen);
}

TEST(RecordedScreens, TheRecordedBytesRenderedReadAsTheRecordedScreen) {
  for (const auto& recorded : recordings) {
    const auto rendered = renderedApprovalScreen(recorded.tool);
    const auto adapter = screenAdapter(recorded.tool);
    const auto fromBytes = approvalOn(*adapter, rendered);
    const auto saved = approvalOn(*adapter, test::recordedScreen(recorded.tool + "-approval.txt"));
    ASSERT_TRUE(fromBytes) << rendered;
    ASSERT_TRUE(saved);
    EXPECT_EQ(*fromBytes, *saved);
  }
}

TEST(RecordedScreens, TheRecordedBytesReachADeviceAsTheGoldenApprovalPayload) {
  const auto id = domain::ApprovalID{*Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF")};
  for (const auto& recorded : recordings) {
    const auto found = domain::RequestDetector{}.detect(renderedApprovalScreen(recorded.tool));
    ASSERT_TRUE(found && std::holds_alternative<Request::approval>(*found)) << recorded.tool;
    const auto payload = contracts::toDTO(std::get<Request::approval>(*found).request.request(id));
    const auto golden = qv::test::goldenRoot("contracts") / "ai" / ("ApprovalRequestDTO." + recorded.tool + "Recorded.json");
    EXPECT_EQ(encodeText(payload, CodingContext::wire()).value_or(""), qv::test::readGoldenFile(golden))
        << recorded.tool;
  }
}

}  // namespace
}  // namespace qv::ai
