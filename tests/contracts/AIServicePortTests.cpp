// The AI service port can be implemented and driven: a fake session service answers deletions and
// transcripts the way the request service relies on.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <algorithm>

#include "support/Harness.h"

#include "contracts/AIErrors.h"
#include "contracts/AIServicePort.h"

namespace qv::contracts {
namespace {

template <class T>
T runToEnd(concurrency::Async<T> operation) {
  asio::io_context context;
  return concurrency::testing::runToEnd(context, std::move(operation));
}

// Holds sessions with their transcripts; every session it holds is live unless marked ended.
class FakeAIService final : public AIServicePort {
 public:
  std::vector<std::pair<domain::AISessionID, std::vector<domain::TranscriptEntry>>> transcripts;
  std::vector<domain::AISessionID> live;

  concurrency::Async<std::vector<domain::AITool>> availableTools() override {
    co_return std::vector<domain::AITool>{};
  }
  concurrency::Async<std::vector<domain::AISession>> sessions() override {
    co_return std::vector<domain::AISession>{};
  }
  concurrency::Async<std::vector<domain::AISession>> archivedSessions() override {
    co_return std::vector<domain::AISession>{};
  }
  concurrency::Async<AISessionDeletion> deleteSessions(std::vector<domain::AISessionID> ids) override {
    AISessionDeletion deletion;
    for (const auto& id : ids) {
      if (std::find(live.begin(), live.end(), id) != live.end()) {
        deletion.running.push_back(id);
      } else {
        std::erase_if(transcripts, [&](const auto& held) { return held.first == id; });
        deletion.removed.push_back(id);
      }
    }
    co_return deletion;
  }
  Result<domain::AISession> start(domain::AIToolID tool, domain::WorkspaceID, std::string,
                                  domain::OperationToken) override {
    co_return std::unexpected(domain::AIServiceErrorCase::toolNotAvailable{std::move(tool)});
  }
  Result<TranscriptStream> transcript(domain::AISessionID session,
                                      std::optional<domain::EntryID> after) override {
    const auto held = std::find_if(transcripts.begin(), transcripts.end(),
                                   [&](const auto& item) { return item.first == session; });
    if (held == transcripts.end())
      co_return std::unexpected(domain::AIServiceErrorCase::sessionNotFound{session});
    const auto& entries = held->second;
    auto from = entries.begin();
    if (after) {
      const auto named = std::find_if(
          entries.begin(), entries.end(),
          [&](const domain::TranscriptEntry& entry) { return domain::entryID(entry) == *after; });
      if (named != entries.end()) from = named + 1;
    }
    auto [stream, continuation] = TranscriptStream::makeStream();
    for (auto entry = from; entry != entries.end(); ++entry) continuation.yield(*entry);
    continuation.finish();
    co_return std::move(stream);
  }
  Result<void> respond(domain::AISessionID session, std::string, domain::OperationToken) override {
    co_return std::unexpected(domain::AIServiceErrorCase::sessionNotFound{session});
  }
  Result<void> decide(domain::ApprovalDecision, domain::ApprovalID approval, domain::AISessionID,
                      domain::DeviceClass, domain::OperationToken) override {
    co_return std::unexpected(domain::AIServiceErrorCase::approvalNoLongerValid{approval});
  }
  Result<void> stop(domain::AISessionID session, domain::OperationToken) override {
    co_return std::unexpected(domain::AIServiceErrorCase::sessionNotFound{session});
  }
  Result<domain::AISession> resume(domain::AISessionID session, std::string,
                                   domain::OperationToken) override {
    co_return std::unexpected(domain::AIServiceErrorCase::sessionNotFound{session});
  }
  concurrency::Async<std::vector<domain::TerminalConversation>> terminalConversations() override {
    co_return std::vector<domain::TerminalConversation>{};
  }
  Result<domain::AISession> continueConversation(domain::TerminalProcessID, domain::OperationToken) override {
    co_return std::unexpected(domain::AIServiceErrorCase::conversationGone{});
  }
  EventStream stateEvents() override {
    auto [stream, continuation] = EventStream::makeStream();
    continuation.finish();
    return std::move(stream);
  }
};

// The ids a transcript stream yields, or the wire code of its failure. `service` outlives the coroutine.
concurrency::Async<std::vector<std::string>> transcriptIDs(FakeAIService& service,
                                                           domain::AISessionID session,
                                                           std::optional<domain::EntryID> after) {
  auto stream = co_await service.transcript(session, after);
  if (!stream) co_return std::vector<std::string>{aiErrorPayload(stream.error()).code};
  std::vector<std::string> ids;
  while (true) {
    auto next = co_await stream->next();
    if (!next || !*next) break;
    ids.push_back(domain::entryID(**next).rawValue.text());
  }
  co_return ids;
}

TEST(AIServicePort, DeletionKeepsLiveSessionsAndTranscriptsFollowTheCursor) {
  FakeAIService service;
  const domain::AISessionID session{qv::Uuid::random()};
  const domain::AISessionID unknown{qv::Uuid::random()};
  const domain::EntryID first{qv::Uuid::random()};
  const domain::EntryID second{qv::Uuid::random()};
  service.transcripts.push_back({session,
                                 {domain::TranscriptEntryCase::userMessage{first, "a", false, {}},
                                  domain::TranscriptEntryCase::assistantMessage{second, "b", false, {}}}});
  service.live = {session};

  const auto deletion = runToEnd(service.deleteSessions({session, unknown}));
  EXPECT_EQ(deletion, (AISessionDeletion{{unknown}, {session}}));

  const auto text = [](const domain::EntryID& id) { return id.rawValue.text(); };
  EXPECT_EQ(runToEnd(transcriptIDs(service, session, std::nullopt)),
            (std::vector{text(first), text(second)}));
  EXPECT_EQ(runToEnd(transcriptIDs(service, session, first)), (std::vector{text(second)}));
  EXPECT_EQ(runToEnd(transcriptIDs(service, session, domain::EntryID{qv::Uuid::random()})),
            (std::vector{text(first), text(second)}));
  EXPECT_EQ(runToEnd(transcriptIDs(service, unknown, std::nullopt)),
            (std::vector<std::string>{"SESSION_NOT_FOUND"}));
}

}  // namespace
}  // namespace qv::contracts
