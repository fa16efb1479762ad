// The archive as the registry shows it: archived sessions it no longer holds, as devices list them, and
// the ones that can be continued in a terminal.
#include "AIService/sessions/AISessionsDetail.h"

namespace qv::ai {

using concurrency::Async;

Async<std::vector<ArchivedSession>> AISessions::unheldArchive() {
  if (!setup_.archive) co_return std::vector<ArchivedSession>{};
  std::unordered_set<qv::Uuid> heldIDs;
  for (const auto& [id, session] : sessions_) heldIDs.insert(id.rawValue);
  auto archive = setup_.archive;
  auto read = [archive] { return archive->all(); };
  auto all = co_await offload(std::move(read));
  std::erase_if(all, [&heldIDs](const ArchivedSession& session) { return heldIDs.contains(session.id); });
  co_return all;
}

Async<std::vector<domain::AISession>> AISessions::archivedOnStrand() {
  std::vector<domain::AISession> listed;
  for (const auto& record : co_await unheldArchive()) {
    if (record.entries.empty() && !record.resumeKey) continue;
    const domain::AIToolID tool{record.tool};
    const auto capabilities = setup_.registry->adapter(tool, false)->capabilities();
    domain::AISession::Fields fields{
        domain::AISessionID{record.id},
        domain::AITool{tool, record.toolDisplayName, std::nullopt, capabilities},
        domain::WorkspaceID{record.workspace},
        record.title,
        record.state(),
        record.startedAt,
        record.finishedAt,
        domain::AISessionOriginCase::launched{},
        record.resumeKey.has_value() && capabilities.resumableSessions,
        std::nullopt,
        std::nullopt,
    };
    listed.emplace_back(std::move(fields));
  }
  co_return listed;
}

Async<std::vector<ArchivedSession>> AISessions::resumableArchiveOnStrand() {
  auto archived = co_await unheldArchive();
  std::erase_if(archived, [](const ArchivedSession& session) { return !session.resumeKey || !session.directory; });
  co_return archived;
}

concurrency::Async<std::vector<domain::AISession>> AISessions::archived() {
  return onStrand(&AISessions::archivedOnStrand);
}

concurrency::Async<std::vector<ArchivedSession>> AISessions::resumableArchive() {
  return onStrand(&AISessions::resumableArchiveOnStrand);
}

concurrency::Async<std::vector<domain::AISession>> AISessions::archivedSessions() {
  return archived();
}

}  // namespace qv::ai
