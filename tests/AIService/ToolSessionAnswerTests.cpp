// Replies and approval decisions: who may decide what, bridged questions one at a time, refusals that
// change nothing, and a stop that the tool outlasts.
#include <gtest/gtest.h>

#include "ToolSessionFakes.h"

namespace qv::ai {
namespace {

using testing::SessionFixture;
namespace Entry = domain::TranscriptEntryCase;
namespace State = domain::AISessionStateCase;
namespace ErrorCase = domain::AIServiceErrorCase;
using Decision = domain::ApprovalDecision;
using Device = domain::DeviceClass;

// A started pipe session waiting on the approval its output asks.
struct ApprovalFixture : SessionFixture {
  explicit ApprovalFixture(const std::string& approval) {
    run(session->start());
    output("approve " + approval + "\n");
  }
  domain::ApprovalRequest pendingRequest() { return run(session->pending())->request; }
};

std::vector<domain::TranscriptEntryCase::approval> approvals(const std::vector<domain::TranscriptEntry>& entries) {
  std::vector<Entry::approval> found;
  for (const auto& entry : entries) {
    if (const auto* approval = std::get_if<Entry::approval>(&entry)) found.push_back(*approval);
  }
  return found;
}

TEST(ToolSessionAnswerTest, EachDeviceClassDecidesWhatThePolicyAllows) {
  struct Case {
    const char* approval;
    Decision decision;
    Device device;
    bool permitted;
  };
  const Case cases[] = {
      {"high exact rm -rf build", Decision::approve, Device::fullClient, true},
      {"high exact rm -rf build", Decision::approve, Device::delegated, false},
      {"high exact rm -rf build", Decision::reject, Device::delegated, true},
      {"medium exact make", Decision::approve, Device::delegated, true},
      {"medium heuristic make", Decision::approve, Device::delegated, false},
      {"low heuristic ls", Decision::approve, Device::delegated, true},
      {"medium heuristic make", Decision::reject, Device::fullClient, true},
  };
  for (const auto& [approval, decision, device, permitted] : cases) {
    ApprovalFixture fixture(approval);
    const auto request = fixture.pendingRequest();
    const auto decided = fixture.run(fixture.session->decide(request.id, decision, device));
    SCOPED_TRACE(approval);
    if (!permitted) {
      ASSERT_FALSE(decided);
      EXPECT_EQ(decided.error(), domain::AIServiceError(ErrorCase::approvalNotPermittedForDevice{Device::fullClient}));
      EXPECT_EQ(fixture.state(), domain::AISessionState(State::awaitingApproval{request}));
      EXPECT_TRUE(fixture.process->sent.empty());
      continue;
    }
    ASSERT_TRUE(decided);
    EXPECT_EQ(fixture.process->sent, std::vector<std::string>{decision == Decision::approve ? "y\n" : "n\n"});
    EXPECT_EQ(fixture.state(), domain::AISessionState(State::working{}));
    const auto entries = approvals(fixture.run(fixture.session->transcript()));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].decision, decision);
    // The same approval cannot be decided twice.
    EXPECT_EQ(fixture.run(fixture.session->decide(request.id, decision, device)).error(),
              domain::AIServiceError(ErrorCase::approvalNoLongerValid{request.id}));
  }
}

TEST(ToolSessionAnswerTest, RepliesOutsideAWaitAndFailedWritesChangeNothing) {
  SessionFixture fixture;
  EXPECT_EQ(fixture.run(fixture.session->reply("hello")).error(),
            domain::AIServiceError(ErrorCase::sessionNotAwaitingInput{State::starting{}}));
  fixture.run(fixture.session->start());
  EXPECT_EQ(fixture.run(fixture.session->reply("hello")).error(),
            domain::AIServiceError(ErrorCase::sessionNotAwaitingInput{State::working{}}));
  EXPECT_TRUE(fixture.run(fixture.session->transcript()).empty());
  fixture.output("ask Name?\n");
  fixture.process->failWrites = true;
  EXPECT_EQ(fixture.run(fixture.session->reply("Ada")).error(),
            domain::AIServiceError(ErrorCase::launchFailed{domain::LaunchFailureReasonCase::systemError{5}}));
  // The person's words stay; the wait goes on.
  EXPECT_EQ(fixture.run(fixture.session->transcript()).size(), 1u);
  EXPECT_TRUE(domain::isAwaiting(fixture.state()));
  fixture.process->failWrites = false;
  ASSERT_TRUE(fixture.run(fixture.session->reply("Ada")));
  EXPECT_EQ(fixture.process->sent.back(), "reply:Ada\n");
  EXPECT_EQ(fixture.run(fixture.session->decide(domain::ApprovalID{Uuid::random()}, Decision::approve, Device::fullClient))
                .error()
                .index(),
            domain::AIServiceError(ErrorCase::approvalNoLongerValid{}).index());
}

TEST(ToolSessionAnswerTest, TheSameApprovalSeenAgainKeepsItsEntryAndID) {
  ApprovalFixture fixture("medium exact make test");
  const auto first = fixture.pendingRequest();
  fixture.output("say working\n");
  fixture.output("approve medium exact make test\n");
  EXPECT_EQ(fixture.pendingRequest().id, first.id);
  EXPECT_EQ(approvals(fixture.run(fixture.session->transcript())).size(), 1u);
}

TEST(ToolSessionAnswerTest, AChoiceBecomesAPromptOfNumberedLines) {
  SessionFixture fixture;
  fixture.run(fixture.session->start());
  fixture.output("choose Which branch?|main|develop\n");
  EXPECT_EQ(fixture.state(), domain::AISessionState(State::awaitingInput{
                                  domain::SessionWordingCase::tool{"Which branch?\n1. main\n2. develop"}}));
}

struct BridgedFixture : SessionFixture {
  BridgedFixture() { run(session->start()); }
  std::shared_ptr<concurrency::testing::Started<std::optional<Bytes>>> ask(const std::string& question) {
    auto asked = concurrency::testing::start(context, session->ask(Bytes::fromText(question)));
    settle();
    return asked;
  }
};

TEST(ToolSessionAnswerTest, BridgedQuestionsArePresentedOneAtATimeAndAnsweredOnce) {
  BridgedFixture fixture;
  auto first = fixture.ask("high exact git push");
  auto second = fixture.ask("low exact ls");
  EXPECT_FALSE(first->done());
  const auto presented = fixture.run(fixture.session->pending())->request;
  EXPECT_EQ(presented.description, "Run git push");
  // Only the presented question can be decided; a delegated device may not approve it.
  EXPECT_FALSE(fixture.run(fixture.session->decide(presented.id, Decision::approve, Device::delegated)));
  ASSERT_TRUE(fixture.run(fixture.session->decide(presented.id, Decision::approve, Device::fullClient)));
  fixture.settle();
  ASSERT_TRUE(first->done());
  EXPECT_EQ(first->value()->asText(), "approve|");
  EXPECT_FALSE(second->done());
  const auto next = fixture.run(fixture.session->pending())->request;
  EXPECT_EQ(next.description, "Run ls");
  EXPECT_EQ(fixture.state(), domain::AISessionState(State::awaitingApproval{next}));
  // A reply refuses the presented question with its words; nothing is written to the tool.
  ASSERT_TRUE(fixture.run(fixture.session->reply("not now")));
  fixture.settle();
  ASSERT_TRUE(second->done());
  EXPECT_EQ(second->value()->asText(), "reject|not now");
  EXPECT_TRUE(fixture.process->sent.empty());
  const auto entries = approvals(fixture.run(fixture.session->transcript()));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].decision, Decision::approve);
  EXPECT_EQ(entries[1].decision, Decision::reject);
}

TEST(ToolSessionAnswerTest, UnreadableQuestionsAreRefusedAndStopsRefuseTheRest) {
  BridgedFixture fixture;
  auto garbled = fixture.ask("what is this");
  ASSERT_TRUE(garbled->done());
  EXPECT_EQ(garbled->value()->asText(), "reject|The product did not understand the tool\u2019s question");
  EXPECT_EQ(fixture.state(), domain::AISessionState(State::working{}));
  auto first = fixture.ask("high exact git push");
  auto second = fixture.ask("high exact git push --force");
  ASSERT_TRUE(fixture.run(fixture.session->stop()));
  fixture.settle();
  ASSERT_TRUE(first->done() && second->done());
  EXPECT_EQ(first->value()->asText(), "reject|The session has been stopped");
  EXPECT_EQ(second->value()->asText(), "reject|The session has been stopped");
  EXPECT_EQ(fixture.state(), domain::AISessionState(State::stopped{}));
  auto late = fixture.ask("low exact ls");
  ASSERT_TRUE(late->done());
  EXPECT_EQ(late->value(), std::nullopt);
}

TEST(ToolSessionAnswerTest, AToolThatOutlastsTheStopKeepsTheSessionAsItWas) {
  BridgedFixture fixture;
  fixture.adapter->stopInputs = {SessionInput{Bytes::fromText("/quit\n"), {}}};
  fixture.process->ignoresStop = true;
  auto question = fixture.ask("medium exact make");
  const auto before = fixture.state();
  const auto stopped = fixture.run(fixture.session->stop());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), domain::AIServiceError(ErrorCase::toolDidNotStop{}));
  EXPECT_EQ(fixture.state(), before);
  EXPECT_FALSE(question->done());
  EXPECT_EQ(fixture.process->sent, std::vector<std::string>{"/quit\n"});
  EXPECT_FALSE(fixture.run(fixture.session->stop(std::chrono::milliseconds(5000))));
  // The session still reads its tool.
  fixture.output("say still here\n");
  EXPECT_EQ(fixture.run(fixture.session->transcript()).size(), 2u);
  fixture.process->ignoresStop = false;
  EXPECT_TRUE(fixture.run(fixture.session->stop(std::chrono::milliseconds(5000))));
  fixture.settle();
  EXPECT_TRUE(question->done());
  EXPECT_EQ(fixture.state(), domain::AISessionState(State::stopped{}));
}

}  // namespace
}  // namespace qv::ai
