// A tool session as its record follower sees it, and the follower of a session whose tool has both a
// conversation store and a record format.
#pragma once

#include <memory>

#include "AIService/ToolSession.h"
#include "AIService/records/ConversationRecordFollower.h"

namespace qv::ai {

class ToolSessionFollowing final : public FollowedSession {
 public:
  explicit ToolSessionFollowing(std::shared_ptr<ToolSession> session) : session_(std::move(session)) {}

  std::string logName() const override { return session_->shortID(); }
  concurrency::Async<domain::AISessionState> state() override { return session_->state(); }
  concurrency::Async<std::optional<terminal::TypedInput>> typedInput() override;
  concurrency::Async<void> toolDeclared(std::optional<ToolWaiting> waiting) override {
    return session_->toolDeclared(std::move(waiting));
  }
  concurrency::Async<void> foundConversation(std::string key, std::optional<std::string> directory) override {
    return session_->foundConversation(std::move(key), std::move(directory));
  }
  concurrency::Async<void> ingestRecord(std::vector<domain::TranscriptEntry> entries, RecordImages images,
                                        bool live) override {
    return session_->ingestRecord(std::move(entries), std::move(images), live);
  }
  concurrency::Async<void> startNewConversation() override { return session_->startNewConversation(); }
  concurrency::Async<void> toolTurnInRecord() override { return session_->toolTurnInRecord(); }
  concurrency::Async<void> turnEndInRecord() override { return session_->turnEndInRecord(); }
  concurrency::Async<void> rejoinCheck(bool toolIsIdle) override { return session_->rejoinCheck(toolIsIdle); }

 private:
  std::shared_ptr<ToolSession> session_;
};

// The follower of the session's tool process, or none when the tool has no store or no record format.
std::shared_ptr<ConversationRecordFollower> followRecord(const concurrency::Executor& executor,
                                                         const ConversationRecords& records,
                                                         std::shared_ptr<ToolSession> session, std::int32_t processID,
                                                         std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

}  // namespace qv::ai
