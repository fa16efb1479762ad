// A tool session fed by its conversation record: entries taken once and updated in place, ids
// remembered up to a bound and then by date, images, a new conversation, and the record's signals.
#include <gtest/gtest.h>

#include "AIService/ToolSessionFakes.h"
#include "AIService/records/RecordFixtures.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
using testing::SessionFixture;
namespace State = domain::AISessionStateCase;
namespace Entry = domain::TranscriptEntryCase;

domain::EntryID idOf(int number) {
  qv::Uuid uuid{};
  uuid.bytes[15] = static_cast<std::uint8_t>(number);
  uuid.bytes[14] = static_cast<std::uint8_t>(number >> 8);
  return domain::EntryID(uuid);
}

qv::Timestamp second(int number) { return qv::timestampFromMicroseconds(1'000'000LL * number); }

domain::TranscriptEntry said(int number, std::string text) {
  return Entry::assistantMessage{idOf(number), std::move(text), false, second(number)};
}

std::vector<std::string> texts(const std::vector<domain::TranscriptEntry>& entries) {
  std::vector<std::string> result;
  for (const auto& entry : entries) {
    if (const auto* message = std::get_if<Entry::assistantMessage>(&entry)) result.push_back(message->text);
    else if (const auto* message = std::get_if<Entry::userMessage>(&entry)) result.push_back("user " + message->text);
    else if (std::holds_alternative<Entry::notice>(entry)) result.push_back("notice");
  }
  return result;
}

class RecordFixture : public SessionFixture {
 public:
  explicit RecordFixture(ToolSessionLimits limits = {}) : SessionFixture(ToolChannel::pipes, limits) {}
  void deliver(std::vector<domain::TranscriptEntry> entries, bool live, RecordImages images = {}) {
    run(session->ingestRecord(std::move(entries), std::move(images), live));
  }
  std::vector<std::string> transcript() { return texts(run(session->transcript())); }
};

TEST(ToolSessionRecord, TakesEachEntryOnceAndUpdatesItInPlace) {
  RecordFixture fixture;
  auto updates = fixture.run(fixture.session->transcriptUpdates(std::nullopt));
  fixture.deliver({said(1, "one"), said(2, "two")}, false);
  fixture.deliver({said(1, "one"), said(2, "two, finished"), said(3, "three")}, true);
  EXPECT_EQ(fixture.transcript(), (std::vector<std::string>{"one", "two, finished", "three"}));
  std::vector<std::string> published;
  for (int index = 0; index < 4; ++index) {
    auto next = fixture.run(updates.next());
    ASSERT_TRUE(next);
    published.push_back(texts({*next}).front());
  }
  EXPECT_EQ(published, (std::vector<std::string>{"one", "two", "two, finished", "three"}));
  EXPECT_TRUE(fixture.run(fixture.session->snapshot()).tool().capabilities.structuredTranscript);
}

TEST(ToolSessionRecord, ForgottenIdsAreRecognisedByTheirDate) {
  ToolSessionLimits limits;
  limits.rememberedRecordEntries = 3;
  RecordFixture fixture(limits);
  fixture.deliver({said(1, "one"), said(2, "two"), said(3, "three"), said(4, "four")}, false);
  // The first id is forgotten; it, and anything dated at or before it, counts as taken.
  fixture.deliver({said(1, "one again"), Entry::assistantMessage{idOf(9), "as old", false, second(1)}}, true);
  fixture.deliver({said(2, "two, changed")}, true);
  EXPECT_EQ(fixture.transcript(), (std::vector<std::string>{"one", "two, changed", "three", "four"}));

  // A new conversation forgets everything: the same entries come again.
  fixture.run(fixture.session->startNewConversation());
  EXPECT_EQ(fixture.transcript(), std::vector<std::string>{"notice"});
  fixture.deliver({said(1, "one")}, false);
  EXPECT_EQ(fixture.transcript(), (std::vector<std::string>{"notice", "one"}));
}

TEST(ToolSessionRecord, AHumanMessageInALiveDeliveryEndsTheWait) {
  RecordFixture fixture;
  fixture.run(fixture.session->start());
  fixture.run(fixture.session->turnEndInRecord());
  ASSERT_TRUE(std::holds_alternative<State::awaitingInput>(fixture.state()));
  fixture.clock->advance(10s);
  const auto later = fixture.clock->now() + 1s;
  fixture.deliver({Entry::userMessage{idOf(5), "typed in history", false, later}}, false);
  EXPECT_TRUE(std::holds_alternative<State::awaitingInput>(fixture.state())) << "history changes no state";
  fixture.deliver({Entry::userMessage{idOf(6), "typed now", false, later}}, true);
  EXPECT_TRUE(std::holds_alternative<State::working>(fixture.state()));
  EXPECT_EQ(fixture.run(fixture.session->turn()), 2) << "both messages count as turns";

  fixture.run(fixture.session->turnEndInRecord());
  fixture.run(fixture.session->turnEndInRecord());
  EXPECT_NE(fixture.logLines().back().find("the session already waits"), std::string::npos);
  fixture.run(fixture.session->toolTurnInRecord());
  EXPECT_TRUE(std::holds_alternative<State::working>(fixture.state()));
  EXPECT_EQ(fixture.run(fixture.session->turn()), 3);
}

TEST(ToolSessionRecord, ADeclaredWaitCountsAfterFiveSeconds) {
  RecordFixture fixture;
  fixture.run(fixture.session->start());
  fixture.run(fixture.session->toolDeclared(ToolWaiting{"approval of a command", std::nullopt}));
  fixture.clock->advance(4s);
  fixture.run(fixture.session->toolDeclared(ToolWaiting{"approval of a command", std::nullopt}));
  EXPECT_TRUE(std::holds_alternative<State::working>(fixture.state()));
  fixture.clock->advance(1s);
  fixture.run(fixture.session->toolDeclared(ToolWaiting{"approval of a command", std::nullopt}));
  auto state = fixture.state();
  ASSERT_TRUE(std::holds_alternative<State::awaitingInput>(state));
  EXPECT_EQ(std::get<State::awaitingInput>(state).prompt,
            domain::SessionWording(domain::SessionWordingCase::tool{"approval of a command"}));
  // The tool works again.
  fixture.run(fixture.session->toolDeclared(std::nullopt));
  EXPECT_TRUE(std::holds_alternative<State::working>(fixture.state()));
  // A wait that began 10 s ago counts at its first sighting.
  fixture.run(fixture.session->toolDeclared(ToolWaiting{std::nullopt, fixture.clock->now() - 10s}));
  EXPECT_TRUE(std::holds_alternative<State::awaitingInput>(fixture.state()));
}

// A session that waited ready for its first task tells its pause again once the record shows work.
TEST(ToolSessionRecord, AReadyPauseIsToldAgainOnceTheFirstTaskArrives) {
  RecordFixture fixture;
  auto setup = fixture.baseSetup();
  setup.awaitsFirstTask = true;
  fixture.configure(std::move(setup));
  fixture.run(fixture.session->start());
  fixture.run(fixture.session->turnEndInRecord());
  ASSERT_TRUE(std::holds_alternative<State::awaitingInput>(fixture.state()));
  fixture.settle();
  ASSERT_EQ(fixture.events->back().pause(), domain::AISessionPause::ready);
  const auto told = fixture.events->size();
  fixture.deliver({said(1, "All set.")}, false);
  fixture.settle();
  ASSERT_EQ(fixture.events->size(), told + 1);
  EXPECT_EQ(fixture.events->back().pause(), domain::AISessionPause::turnEnded);
  EXPECT_EQ(fixture.events->back().state(), fixture.state()) << "the state stays";
  fixture.deliver({said(2, "Still set.")}, false);
  fixture.settle();
  EXPECT_EQ(fixture.events->size(), told + 1) << "told once";
}

// The screen's approval known only by a generic label takes the command the record's open call names.
TEST(ToolSessionRecord, AnOpenApprovalTakesTheCommandTheRecordNames) {
  RecordFixture fixture;
  fixture.run(fixture.session->start());
  fixture.output("permit Allow this action?\n");
  auto state = fixture.state();
  ASSERT_TRUE(std::holds_alternative<State::awaitingApproval>(state));
  const auto generic = std::get<State::awaitingApproval>(state).request;
  // The call the screen asks about was written to the record before the question appeared.
  fixture.deliver({Entry::toolCall{idOf(1), "Bash", "rm -rf build", fixture.clock->now() - 1s}}, true);
  fixture.settle();
  state = fixture.state();
  ASSERT_TRUE(std::holds_alternative<State::awaitingApproval>(state));
  const auto named = std::get<State::awaitingApproval>(state).request;
  EXPECT_EQ(named.id, generic.id);
  EXPECT_EQ(named.action, domain::ProposedAction(domain::ProposedActionCase::other{"rm -rf build"}));
  EXPECT_EQ(fixture.run(fixture.session->pending())->request, named);
  bool replaced = false;
  for (const auto& entry : fixture.run(fixture.session->transcript()))
    if (const auto* approval = std::get_if<Entry::approval>(&entry)) replaced = approval->request == named;
  EXPECT_TRUE(replaced) << "the transcript's approval entry shows it too";
}

TEST(ToolSessionRecord, KeepsTheImagesOfEntriesWithinTheirBudget) {
  qv::test::TemporaryFolder home;
  testing::writeFile(home.path() / "shots" / "screen.png", "png");
  std::filesystem::create_directories(home.path() / "folder.png");
  ToolSessionLimits limits;
  limits.imageBytes = 10;
  RecordFixture fixture(limits);
  auto setup = fixture.baseSetup(ToolChannel::pipes, limits);
  setup.home = home.path().string();
  fixture.configure(std::move(setup));

  fixture.deliver({said(1, "see ~/shots/screen.png and ~/folder.png and ~/missing.png")}, false);
  auto images = fixture.run(fixture.session->images(idOf(1)));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images.front().path, (home.path() / "shots" / "screen.png").string());

  RecordImages carried;
  carried[idOf(2)] = std::vector<RecordImage>(9, RecordImage{std::vector<std::uint8_t>(1, 0), "image/png", std::nullopt});
  fixture.deliver({said(2, "nine images, and ~/shots/screen.png")}, false, carried);
  EXPECT_EQ(fixture.run(fixture.session->images(idOf(2))).size(), 9u) << "no path is added past eight";

  RecordImages large;
  large[idOf(3)] = {RecordImage{std::vector<std::uint8_t>(6, 0), "image/png", "/a.png"}};
  fixture.deliver({said(3, "a large one")}, false, large);
  // 9 + 6 bytes are over 10: the oldest entry loses its bytes and keeps its images.
  images = fixture.run(fixture.session->images(idOf(2)));
  ASSERT_EQ(images.size(), 9u);
  EXPECT_FALSE(images.front().data);
  EXPECT_EQ(images.front().mediaType, "image/png");
  EXPECT_TRUE(fixture.run(fixture.session->images(idOf(3))).front().data);
}

}  // namespace
}  // namespace qv::ai
