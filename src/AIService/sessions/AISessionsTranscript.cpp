// One session's transcript (live, or from the archive once the session has left the registry), its
// images and command context, and the answer, decision and stop that pass through to the session.
#include <algorithm>

#include "AIService/sessions/AISessionsDetail.h"
#include "TerminalService/TerminalSessions.h"

namespace qv::ai {

using concurrency::Async;
namespace ErrorCase = domain::AIServiceErrorCase;

namespace {

// Hands the session's entries on as the consumer takes them, so that a slow reader leaves the backlog in
// the session's own bounded queue rather than here.
AISessions::TranscriptStream forwarded(const concurrency::Executor& executor, ToolSession::Transcript source) {
  auto [stream, continuation] = AISessions::TranscriptStream::makeStream();
  auto stop = std::make_shared<concurrency::CancelSource>();
  continuation.onTermination([stop](concurrency::StreamTermination) { stop->request_stop(); });
  concurrency::spawn(executor, [source = std::move(source), continuation, stop](concurrency::CancelToken) mutable -> Async<void> {
    while (!stop->stop_requested()) {
      auto entry = co_await source.next(stop->get_token());
      if (!entry) break;
      if (std::holds_alternative<concurrency::yield_result::Terminated>(continuation.yield(std::move(*entry)))) break;
      co_await continuation.drained(stop->get_token());
    }
    continuation.finish();
  });
  return std::move(stream);
}

AISessions::TranscriptStream replayed(std::vector<domain::TranscriptEntry> entries) {
  auto [stream, continuation] = AISessions::TranscriptStream::makeStream();
  for (auto& entry : entries) (void)continuation.yield(std::move(entry));
  continuation.finish();
  return std::move(stream);
}

}  // namespace

Async<std::expected<std::vector<domain::TranscriptEntry>, domain::AIServiceError>> AISessions::transcriptEntriesOnStrand(
    domain::AISessionID session) {
  const std::optional<domain::EntryID> fromTheStart;
  if (auto live = held(session)) co_return co_await live->entries(fromTheStart);
  auto record = co_await loadArchived(session);
  if (!record) co_return std::unexpected(ErrorCase::sessionNotFound{session});
  std::vector<domain::TranscriptEntry> entries;
  for (const auto& entry : record->entries) entries.push_back(entry.restored());
  co_return entries;
}

Async<std::expected<AISessions::TranscriptStream, domain::AIServiceError>> AISessions::transcriptOnStrand(
    domain::AISessionID session, std::optional<domain::EntryID> after) {
  if (auto live = held(session)) {
    auto source = co_await live->transcriptUpdates(std::move(after));
    co_return forwarded(generalExecutor(), std::move(source));
  }
  auto entries = co_await transcriptEntriesOnStrand(session);
  if (!entries) co_return std::unexpected(entries.error());
  if (after) {
    const auto found = std::find_if(entries->begin(), entries->end(),
                                    [&after](const auto& entry) { return domain::entryID(entry) == *after; });
    if (found != entries->end()) entries->erase(entries->begin(), found + 1);
  }
  co_return replayed(std::move(*entries));
}

Async<std::vector<RecordImage>> AISessions::imagesOnStrand(domain::AISessionID session, domain::EntryID entry) {
  auto live = held(session);
  if (!live) co_return std::vector<RecordImage>{};
  co_return co_await live->images(std::move(entry));
}

Async<std::optional<AISessions::CommandContext>> AISessions::commandContextOnStrand(domain::AISessionID session) {
  auto live = held(session);
  if (!live) co_return std::nullopt;
  // The launch folder, else the folder found for the conversation, else the workspace root.
  auto directory = co_await live->directory();
  if (!directory) {
    if (auto location = co_await setup_.locator->location(live->workspace())) directory = location->directory.string();
  }
  co_return CommandContext{live->tool().id, std::move(directory)};
}

AISessions::Result<void> AISessions::respond(domain::AISessionID session, std::string text, domain::OperationToken) {
  return onStrand(&AISessions::respondOnStrand, std::move(session), std::move(text));
}

AISessions::Result<void> AISessions::decide(domain::ApprovalDecision decision, domain::ApprovalID approval,
                                            domain::AISessionID session, domain::DeviceClass device,
                                            domain::OperationToken) {
  return onStrand(&AISessions::decideOnStrand, decision, std::move(approval), std::move(session), device);
}

AISessions::Result<void> AISessions::stop(domain::AISessionID session, domain::OperationToken) {
  return onStrand(&AISessions::stopOnStrand, std::move(session));
}

Async<std::expected<void, domain::AIServiceError>> AISessions::respondOnStrand(domain::AISessionID session,
                                                                              std::string text) {
  auto live = held(session);
  if (!live) co_return std::unexpected(ErrorCase::sessionNotFound{session});
  co_return co_await live->reply(std::move(text));
}

Async<std::expected<void, domain::AIServiceError>> AISessions::decideOnStrand(domain::ApprovalDecision decision,
                                                                             domain::ApprovalID approval,
                                                                             domain::AISessionID session,
                                                                             domain::DeviceClass device) {
  auto live = held(session);
  if (!live) co_return std::unexpected(ErrorCase::sessionNotFound{session});
  co_return co_await live->decide(std::move(approval), decision, device);
}

Async<std::expected<void, domain::AIServiceError>> AISessions::stopOnStrand(domain::AISessionID session) {
  auto live = held(session);
  if (!live) co_return std::unexpected(ErrorCase::sessionNotFound{session});
  // The session ends through its own state machine; its end event releases and archives it.
  co_return co_await live->stop();
}

concurrency::Async<std::expected<std::vector<domain::TranscriptEntry>, domain::AIServiceError>> AISessions::transcriptEntries( domain::AISessionID session) {
  return onStrand(&AISessions::transcriptEntriesOnStrand, std::move(session));
}

concurrency::Async<std::vector<RecordImage>> AISessions::images(domain::AISessionID session, domain::EntryID entry) {
  return onStrand(&AISessions::imagesOnStrand, std::move(session), std::move(entry));
}

concurrency::Async<std::optional<AISessions::CommandContext>> AISessions::commandContext(domain::AISessionID session) {
  return onStrand(&AISessions::commandContextOnStrand, std::move(session));
}

AISessions::Result<AISessions::TranscriptStream> AISessions::transcript(domain::AISessionID session, std::optional<domain::EntryID> after) {
  return onStrand(&AISessions::transcriptOnStrand, std::move(session), std::move(after));
}

}  // namespace qv::ai
