// Joining a tool session to the follower of its conversation record.
#include "AIService/records/SessionRecordFollowing.h"

namespace qv::ai {

concurrency::Async<std::optional<terminal::TypedInput>> ToolSessionFollowing::typedInput() {
  const auto& process = session_->process();
  if (!process) co_return std::nullopt;
  co_return co_await process->typedInput();
}

std::shared_ptr<ConversationRecordFollower> followRecord(const concurrency::Executor& executor,
                                                         const ConversationRecords& records,
                                                         std::shared_ptr<ToolSession> session, std::int32_t processID,
                                                         std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  auto pair = records.storeAndFormat(session->tool().id.rawValue);
  if (!pair) return nullptr;
  return ConversationRecordFollower::make(
      executor, {std::make_shared<ToolSessionFollowing>(std::move(session)), processID, std::move(pair->store),
                 std::move(pair->format), records.inspector, records.interval, std::move(blocking), nullptr,
                 std::chrono::milliseconds(1500)});
}

}  // namespace qv::ai
