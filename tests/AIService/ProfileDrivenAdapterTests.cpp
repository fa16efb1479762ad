// The profile-driven adapter: tiers and capabilities from the profile, launch plans, and approval
// patterns on the last screen lines with their captures, risks and replies.
#include "AIService/ProfileDrivenAdapter.h"

#include <gtest/gtest.h>

#include "AIService/AdapterTestSupport.h"

namespace qv::ai {
namespace {

using domain::ProposedActionCase::other;
using domain::ProposedActionCase::runCommand;

class ResumingStore final : public ConversationStore {
 public:
  explicit ResumingStore(std::string tool, std::vector<std::string> prefix)
      : tool_(std::move(tool)), prefix_(std::move(prefix)) {}
  const std::string& tool() const override { return tool_; }
  KeyPrecision precision() const override { return KeyPrecision::byFolder; }
  std::optional<std::string> key(const ConversationProcess&,
                                 const platform::ProcessInspecting&) const override {
    return std::nullopt;
  }
  std::vector<std::string> continuation(const std::string& key) const override {
    if (prefix_.empty()) return {};
    auto arguments = prefix_;
    arguments.push_back(key);
    return arguments;
  }

 private:
  std::string tool_;
  std::vector<std::string> prefix_;
};

ProfileDrivenAdapter make(const std::string& document,
                          std::vector<std::shared_ptr<const ConversationStore>> stores = {}) {
  auto profile = ToolProfile::read(document);
  EXPECT_TRUE(profile.has_value()) << profile.error();
  return ProfileDrivenAdapter(*profile, ToolLocator{{}}, domain::RiskAssessor::standard(), stores);
}

std::string profileWith(const std::string& patterns, const std::string& more = "") {
  return R"({"formatVersion":1,"tool":"gemini","detect":{"command":"gem"},"patterns":{"approval":[)" +
         patterns + "]}" + more + "}";
}

TEST(ProfileDrivenAdapter, TakesItsTierAndCapabilitiesFromTheProfile) {
  auto none = make(profileWith(""));
  EXPECT_EQ(none.capabilities().tier, domain::SupportTier::generic);
  EXPECT_FALSE(none.capabilities().resumableSessions);
  auto broken = make(profileWith(R"({"match":"(unclosed"})"));
  EXPECT_EQ(broken.capabilities().tier, domain::SupportTier::generic);
  auto stores = std::vector<std::shared_ptr<const ConversationStore>>{
      std::make_shared<ResumingStore>("gemini", std::vector<std::string>{"--resume"})};
  auto one = make(R"({"formatVersion":1,"tool":"gemini","displayName":"Gem","detect":{"command":"gem"},)"
                  R"("patterns":{"assistantMessage":"^✦","approval":[{"match":"Allow"}]}})",
                  stores);
  EXPECT_EQ(one.capabilities(),
            (domain::AIToolCapabilities{domain::SupportTier::profile, true, false, true, true}));
  EXPECT_EQ(one.tool().displayName, "Gem");
  EXPECT_TRUE(one.readsForeignProcess());
}

TEST(ProfileDrivenAdapter, LaunchesInATerminalWithTheProfilesArgumentsAndEnvironment) {
  auto stores = std::vector<std::shared_ptr<const ConversationStore>>{
      std::make_shared<ResumingStore>("gemini", std::vector<std::string>{"--resume"})};
  auto adapter =
      make(profileWith("", R"(,"launch":{"args":["-i","{{task}}"],"env":{"TERM":"dumb","X":"1"}})"), stores);
  auto plan = adapter.launchPlan(workspace, " go ", std::nullopt, std::nullopt);
  EXPECT_EQ(plan,
            (ProcessLaunchPlan{"gem", {"-i", "go"}, {{"TERM", "dumb"}, {"X", "1"}}, ToolChannel::terminal}));
  EXPECT_EQ(adapter.launchPlan(workspace, "go", std::nullopt, "k").arguments,
            (std::vector<std::string>{"--resume", "k"}));
  auto silent =
      make(profileWith(""), {std::make_shared<ResumingStore>("gemini", std::vector<std::string>{})});
  EXPECT_EQ(silent.launchPlan(workspace, "go", std::nullopt, "k").arguments, std::vector<std::string>{"go"});
  EXPECT_EQ(silent.launchPlan(workspace, "go", std::nullopt, "k").environment.at("TERM"), "xterm-256color");
}

TEST(ProfileDrivenAdapter, ReadsApprovalsFromTheLastEightLines) {
  auto adapter = make(
      profileWith(R"J({"match":"Run `([^`]*)`\\? \\((.*)\\)","captures":{"command":1,"description":2},)J"
                  R"J("replies":{"approve":"1","reject":"3"}},)J"
                  R"J({"match":"Apply edit to (\\S+)","risk":"low"},)J"
                  R"J({"match":"^first line"},)J"
                  R"J({"match":"Blank `(\\s*)` (x)","captures":{"command":1,"description":2}},)J"
                  R"J({"match":"Allow rm","action":"runCommand","risk":"low","captures":{"command":5}})J"));
  struct Case {
    std::string screen;
    std::optional<domain::ProposedAction> action;
    domain::ApprovalRisk risk = domain::ApprovalRisk::high;
    std::string description;
    domain::ApprovalReplies replies = domain::ApprovalReplies::yesNo();
  };
  const auto yesNo = domain::ApprovalReplies::yesNo();
  const Case cases[] = {
      {"out\n\x1b[1mRun `rm -rf build`? (clean up)\x1b[0m\n",
       runCommand{"rm -rf build"},
       domain::RiskAssessor::standard().assess("rm -rf build"),
       "clean up",
       {"1", "3"}},
      // Both the first and the second pattern match: the first wins.
      {"Apply edit to a.c\nRun `ls`? (list)",
       runCommand{"ls"},
       domain::RiskAssessor::standard().assess("ls"),
       "list",
       {"1", "3"}},
      {"Apply edit to a.c", other{"Apply edit to a.c"}, domain::ApprovalRisk::low, "Apply edit to a.c",
       yesNo},
      {"first line\nsecond", other{"first line"}, domain::ApprovalRisk::high, "first line", yesNo},
      {"zero\nfirst line", std::nullopt, {}, {}, yesNo},
      {"Apply edit to a.c\n1\n2\n3\n4\n5\n6\n7", other{"Apply edit to a.c"}, domain::ApprovalRisk::low,
       "Apply edit to a.c", yesNo},
      {"Apply edit to a.c\n1\n2\n3\n4\n5\n6\n7\n8", std::nullopt, {}, {}, yesNo},
      {"Blank `  ` x", other{"x"}, domain::ApprovalRisk::high, "x", yesNo},
      {"Allow rm", other{"Allow rm"}, domain::ApprovalRisk::low, "Allow rm", yesNo},
      {"nothing here", std::nullopt, {}, {}, yesNo},
  };
  for (const auto& [screen, action, risk, description, replies] : cases) {
    auto approval = adapter.approvalOn(screen);
    ASSERT_EQ(approval.has_value(), action.has_value()) << screen;
    if (!approval) continue;
    EXPECT_EQ(approval->action, *action) << screen;
    EXPECT_EQ(approval->risk, risk) << screen;
    EXPECT_EQ(approval->description, description) << screen;
    EXPECT_EQ(approval->replies, replies) << screen;
    EXPECT_EQ(approval->confidence, domain::DetectionConfidence::exact);
  }
}

TEST(ProfileDrivenAdapter, AMatchReplacesTheScreenReadersRequestButKeepsTheEntries) {
  auto adapter = make(profileWith(R"({"match":"Allow (.*)\\?","captures":{"command":1}})"));
  ParserState state;
  auto parsed =
      adapter.parse(OutputFragment{Bytes::fromText("working\n"), at}, "working\nAllow make?", state);
  ASSERT_EQ(parsed.entries.size(), 1u);
  ASSERT_TRUE(parsed.request);
  EXPECT_EQ(std::get<domain::DetectedRequestCase::approval>(*parsed.request).request.action,
            domain::ProposedAction(runCommand{"make"}));
  // Still on screen: found again on the next chunk.
  EXPECT_TRUE(adapter.parse(OutputFragment{Bytes::fromText("."), at}, "working\nAllow make?", state).request);
  PendingApproval pending{{}, domain::ApprovalReplies::yesNo()};
  EXPECT_EQ(adapter.encodeDecision(domain::ApprovalDecision::approve, pending, state),
            SessionInput::line("y"));
}

}  // namespace
}  // namespace qv::ai
