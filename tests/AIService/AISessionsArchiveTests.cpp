// Archived sessions beside the registry's own, transcripts read live or from the archive, and the
// conversations that can continue in a terminal window of this computer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "AISessionsFakes.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using testing::RegistryFixture;
namespace State = domain::AISessionStateCase;
namespace ErrorCase = domain::AIServiceErrorCase;

class AISessionsArchiveTest : public ::testing::Test, public RegistryFixture {
 protected:
  ArchivedSession stored(std::string tool, std::optional<std::string> key, std::optional<std::string> directory,
                         std::size_t entries) {
    clock->advance(std::chrono::seconds(1));
    return archivedRecord(std::move(tool), std::move(key), std::move(directory), entries);
  }
  std::vector<domain::TranscriptEntry> drained(AISessions::TranscriptStream& stream) {
    std::vector<domain::TranscriptEntry> entries;
    while (true) {
      auto next = run(stream.next());
      if (!next || !*next) break;
      entries.push_back(**next);
    }
    return entries;
  }
};

TEST_F(AISessionsArchiveTest, TheArchiveListsWhatTheRegistryNoLongerHolds) {
  adapter->capabilities_.resumableSessions = true;
  const auto folder = locator->folder(workspace).string();
  const auto withEntries = stored("fake", std::nullopt, std::nullopt, 2);
  stored("fake", std::nullopt, std::nullopt, 0);
  const auto keyOnly = stored("fake", "k1", std::nullopt, 0);
  const auto resumable = stored("claude", "k2", folder, 1);
  auto [tool, held] = adopted();
  end(*tool);
  ASSERT_TRUE(archive->session(held->id().rawValue)) << "ended and archived, still held";

  std::vector<qv::Uuid> listed;
  for (const auto& session : run(sessions().archivedSessions())) listed.push_back(session.id().rawValue);
  EXPECT_EQ(listed, (std::vector<qv::Uuid>{resumable.id, keyOnly.id, withEntries.id}));

  const auto sessions = run(this->sessions().archivedSessions());
  const auto& keyed = sessions[1];
  EXPECT_TRUE(keyed.isResumable());
  EXPECT_FALSE(sessions[0].isResumable()) << "the fallback adapter of claude resumes nothing";
  EXPECT_FALSE(sessions[2].isResumable());
  EXPECT_EQ(keyed.lastEventAt(), qv::Timestamp(keyOnly.finishedAt));
  EXPECT_EQ(keyed.tool().displayName, "Archived Tool");
  EXPECT_TRUE(std::holds_alternative<domain::AISessionOriginCase::launched>(keyed.origin()));
  EXPECT_EQ(keyed.pause(), std::nullopt);
  EXPECT_EQ(keyed.folder(), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<State::finished>(keyed.state()));

  const auto resumableOnes = run(this->sessions().resumableArchive());
  ASSERT_EQ(resumableOnes.size(), 1u);
  EXPECT_EQ(resumableOnes[0].id, resumable.id);
}

TEST_F(AISessionsArchiveTest, WithoutAnArchiveTheViewsAreEmptyAndTranscriptsUnknown) {
  stored("fake", "k", locator->folder(workspace).string(), 1);
  setup.archive = nullptr;
  EXPECT_TRUE(run(sessions().archivedSessions()).empty());
  EXPECT_TRUE(run(sessions().resumableArchive()).empty());
  const domain::AISessionID id{Uuid::random()};
  EXPECT_EQ(run(sessions().transcript(id, std::nullopt)).error(), domain::AIServiceError(ErrorCase::sessionNotFound{id}));
  EXPECT_EQ(run(sessions().transcriptEntries(id)).error(), domain::AIServiceError(ErrorCase::sessionNotFound{id}));
}

TEST_F(AISessionsArchiveTest, AnArchivedTranscriptIsReadAfterTheGivenEntry) {
  const auto record = stored("fake", std::nullopt, std::nullopt, 3);
  const domain::AISessionID id{record.id};
  const auto entryAt = [&](std::size_t index) { return domain::EntryID{record.entries[index].id}; };
  struct Case {
    std::optional<domain::EntryID> after;
    std::size_t count;
  };
  const Case cases[] = {{std::nullopt, 3}, {entryAt(0), 2}, {entryAt(2), 0}, {domain::EntryID{Uuid::random()}, 3}};
  for (const auto& each : cases) {
    auto stream = run(sessions().transcript(id, each.after));
    ASSERT_TRUE(stream.has_value());
    const auto entries = drained(*stream);
    EXPECT_EQ(entries.size(), each.count);
    if (!entries.empty()) {
      EXPECT_EQ(domain::entryID(entries.back()), entryAt(2));
    }
  }
  EXPECT_EQ(run(sessions().transcriptEntries(id))->size(), 3u);
  EXPECT_TRUE(run(sessions().images(id, entryAt(0))).empty());
  EXPECT_EQ(run(sessions().commandContext(id)), std::nullopt);
}

TEST_F(AISessionsArchiveTest, ALiveTranscriptGoesOnAsTheToolSpeaks) {
  auto [tool, session] = adopted();
  tool->emit("say one\n");
  settle();
  auto stream = run(sessions().transcript(session->id(), std::nullopt));
  ASSERT_TRUE(stream.has_value());
  auto first = run(stream->next());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(std::get<domain::TranscriptEntryCase::assistantMessage>(**first).text, "one");
  tool->emit("say two\n");
  auto second = run(stream->next());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(std::get<domain::TranscriptEntryCase::assistantMessage>(**second).text, "two");
  end(*tool);
  // The stream finishes once the session has ended.
  drained(*stream);

  // An adopted session without a folder of its own works in the workspace root.
  const auto context = run(sessions().commandContext(session->id()));
  ASSERT_TRUE(context);
  EXPECT_EQ(context->directory, locator->folder(workspace).string());
}

TEST_F(AISessionsArchiveTest, ATranscriptReaderThatLagsLeavesTheBacklogBounded) {
  auto [tool, session] = adopted();
  auto stream = run(sessions().transcript(session->id(), std::nullopt));
  ASSERT_TRUE(stream.has_value());
  for (int chunk = 0; chunk < 10; ++chunk) {
    std::string flood;
    for (int index = chunk * 100; index < (chunk + 1) * 100; ++index) flood += "say line " + std::to_string(index) + "\n";
    tool->emit(flood);
    settle();
  }
  end(*tool);
  const auto entries = drained(*stream);
  // The session keeps the newest entries for a lagging reader; the registry adds at most the one in hand.
  EXPECT_LE(static_cast<std::int64_t>(entries.size()), ToolSessionLimits{}.subscriberQueueDepth + 1);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(std::get<domain::TranscriptEntryCase::assistantMessage>(entries.back()).text, "line 999");
}

TEST_F(AISessionsArchiveTest, ControlOfASessionTheRegistryDoesNotHold) {
  const auto record = stored("fake", std::nullopt, std::nullopt, 1);
  const domain::AISessionID id{record.id};
  const domain::AIServiceError notFound = ErrorCase::sessionNotFound{id};
  EXPECT_EQ(run(sessions().respond(id, "hi", {})).error(), notFound);
  EXPECT_EQ(run(sessions().decide(domain::ApprovalDecision::approve, domain::ApprovalID{Uuid::random()}, id,
                                  domain::DeviceClass::fullClient, {}))
                .error(),
            notFound);
  EXPECT_EQ(run(sessions().stop(id, {})).error(), notFound);
  EXPECT_TRUE(archive->session(record.id)) << "the archive is not touched";
}

// A terminal of this computer that takes the scripts it is given.
class RecordedOpening final : public TerminalOpening {
 public:
  Async<void> open(std::filesystem::path script) override {
    std::ifstream file(script);
    std::stringstream text;
    text << file.rdbuf();
    scripts.push_back(text.str());
    co_return;
  }
  std::vector<std::string> scripts;
};

class AISessionsHandoffTest : public ::testing::Test, public RegistryFixture {
 protected:
  void withWriter() {
    setup.handoff = std::make_shared<TerminalHandoffWriter>(temporary.path() / "handoff", opening);
  }
  std::shared_ptr<RecordedOpening> opening = std::make_shared<RecordedOpening>();
};

TEST_F(AISessionsHandoffTest, WithoutAWriterNothingMoves) {
  const auto record = archivedRecord("claude", "k", locator->folder(workspace).string());
  auto [tool, session] = adopted();
  EXPECT_FALSE(run(sessions().continueInTerminal(domain::AISessionID{record.id})));
  EXPECT_FALSE(run(sessions().continueInTerminal(session->id())));
  EXPECT_EQ(tool->stops, 0);
}

TEST_F(AISessionsHandoffTest, AnArchivedConversationMovesWithoutEndingAnything) {
  withWriter();
  const auto record = archivedRecord("claude", "conv-1", locator->folder(workspace).string());
  EXPECT_TRUE(run(sessions().continueInTerminal(domain::AISessionID{record.id})));
  ASSERT_EQ(opening->scripts.size(), 1u);
  EXPECT_NE(opening->scripts[0].find("'claude-bin' '--resume' 'conv-1'"), std::string::npos) << opening->scripts[0];
  EXPECT_TRUE(archive->session(record.id));
  EXPECT_FALSE(run(sessions().continueInTerminal(domain::AISessionID{Uuid::random()})));
}

TEST_F(AISessionsHandoffTest, AnAdoptedConversationEndsAndItsTerminalCloses) {
  withWriter();
  auto [tool, session] = adopted(std::nullopt, {"claude-bin"});
  ASSERT_TRUE(session);
  run(session->foundConversation("conv-2", locator->folder(workspace).string()));
  EXPECT_TRUE(run(sessions().continueInTerminal(session->id())));
  settle();
  EXPECT_TRUE(std::holds_alternative<State::stopped>(run(session->state())));
  EXPECT_EQ(terminals->closed, std::vector<domain::TerminalSessionID>{tool->terminalID});
  EXPECT_TRUE(run(sessions().adoptedTerminals()).empty());
  ASSERT_EQ(opening->scripts.size(), 1u);
}

TEST_F(AISessionsHandoffTest, AToolThatDoesNotExitKeepsItsConversation) {
  withWriter();
  auto [tool, session] = adopted(std::nullopt, {"claude-bin"});
  tool->ignoresStop = true;
  run(session->foundConversation("conv-3", locator->folder(workspace).string()));
  EXPECT_FALSE(run(sessions().continueInTerminal(session->id())));
  EXPECT_TRUE(opening->scripts.empty());
  EXPECT_TRUE(domain::isLive(run(session->state())));
}

TEST_F(AISessionsHandoffTest, OptionsAndContinuableSessionsInTheirOrder) {
  const auto folder = locator->folder(workspace).string();
  auto [zetaTool, zeta] = adopted(std::nullopt, {"claude-bin"}, "Zeta");
  run(zeta->foundConversation("conv-z", folder));
  auto [alphaTool, alpha] = adopted(std::nullopt, {"fake"}, "Alpha");
  auto [betaTool, beta] = adopted(std::nullopt, {"claude-bin"}, "Beta");
  auto [keyTool, keyOnly] = adopted(std::nullopt, {"claude-bin"}, "Delta");
  run(keyOnly->foundConversation("conv-d", folder));
  const auto earlier = archivedRecord("claude", "conv-e", folder);
  auto another = archivedRecord("mine", "conv-m", folder);

  using Obstacle = TerminalHandoffObstacle;
  std::vector<std::pair<std::string, std::optional<Obstacle>>> options;
  for (const auto& option : run(sessions().handoffOptions())) options.emplace_back(option.title, option.obstacle);
  EXPECT_EQ(options, (std::vector<std::pair<std::string, std::optional<Obstacle>>>{
                         {"Delta", std::nullopt},
                         {"Zeta", std::nullopt},
                         {"Alpha", Obstacle::toolCannotContinue},
                         {"Beta", Obstacle::conversationNotFound},
                         {"Earlier work", std::nullopt},
                         {"Earlier work", Obstacle::toolCannotContinue},
                     }));

  std::vector<std::pair<std::string, bool>> continuable;
  for (const auto& entry : run(sessions().continuableInTerminal())) continuable.emplace_back(entry.key, entry.isLive);
  EXPECT_EQ(continuable, (std::vector<std::pair<std::string, bool>>{{"conv-d", true}, {"conv-z", true}, {"conv-e", false}}));
}

}  // namespace
}  // namespace qv::ai
