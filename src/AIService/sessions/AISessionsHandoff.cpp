// Which conversations can continue in a terminal window of this computer and why others cannot, the
// conversation keys learnt from the tools' processes, and the move of a conversation out of the agent.
#include <algorithm>

#include "AIService/records/ConversationLocator.h"
#include "AIService/sessions/AISessionsDetail.h"
#include "core/Text.h"

namespace qv::ai {

using concurrency::Async;

namespace {

bool titleBefore(const std::string& a, const std::string& b) { return text::nfc(a) < text::nfc(b); }

struct KeyCandidate {
  domain::AISessionID session;
  std::string tool;
  std::int32_t pid = 0;
};

struct FoundKey {
  domain::AISessionID session;
  ConversationKey key;
  std::string directory;
};

// Reads each process and asks the stores which conversation it writes. Blocking.
std::vector<FoundKey> locateKeys(const ConversationRecords& records, const std::vector<KeyCandidate>& candidates) {
  const ConversationLocator locator(records.stores, records.inspector);
  std::vector<ConversationCandidate> described;
  std::vector<FoundKey> found;
  for (const auto& candidate : candidates) {
    if (!locator.store(candidate.tool)) continue;
    auto process = ConversationProcess::inspect(candidate.pid, *records.inspector);
    if (!process) continue;
    found.push_back({candidate.session, ConversationKey::notFound(), process->directory});
    described.push_back({candidate.tool, std::move(*process)});
  }
  const auto keys = locator.keys(described);
  std::vector<FoundKey> answered;
  for (std::size_t index = 0; index < described.size(); ++index) {
    const auto key = keys.find(described[index].process.pid);
    if (key == keys.end()) continue;
    found[index].key = key->second;
    answered.push_back(std::move(found[index]));
  }
  return answered;
}

}  // namespace

Async<void> AISessions::refreshConversationKeysOnStrand() {
  if (!setup_.records || !setup_.records->inspector) co_return;
  std::vector<KeyCandidate> candidates;
  for (const auto& session : heldInOrder()) {
    const auto state = co_await session->state();
    if (!domain::isLive(state)) continue;
    const std::int32_t pid = session->process()->processGroup();
    if (pid < 1) continue;
    candidates.push_back({session->id(), session->tool().id.rawValue, pid});
  }
  if (candidates.empty()) co_return;
  auto locate = [records = *setup_.records, candidates] { return locateKeys(records, candidates); };
  const auto found = co_await offload(std::move(locate));
  for (const auto& answer : found) {
    auto session = held(answer.session);
    if (!session) continue;
    if (auto key = answer.key.key()) {
      ambiguousKeys_.erase(answer.session);
      co_await session->foundConversation(std::move(*key), answer.directory);
    } else if (answer.key == ConversationKey::ambiguous()) {
      // The conversation can no longer be told apart: a key found earlier is not trusted any more.
      ambiguousKeys_.insert(answer.session);
      co_await session->conversationNotResolved(true, answer.directory);
    } else {
      // Nothing found now: a key found earlier stays the session's.
      ambiguousKeys_.erase(answer.session);
      co_await session->conversationNotResolved(false, answer.directory);
    }
  }
}

Async<std::optional<TerminalHandoffObstacle>> AISessions::handoffObstacle(std::shared_ptr<ToolSession> session) {
  if (!hasConversationStore(session->tool().id)) co_return TerminalHandoffObstacle::toolCannotContinue;
  const auto key = co_await session->conversationKey();
  if (!key) {
    co_return ambiguousKeys_.contains(session->id()) ? TerminalHandoffObstacle::ambiguous
                                                     : TerminalHandoffObstacle::conversationNotFound;
  }
  const auto directory = co_await session->directory();
  if (!directory) co_return TerminalHandoffObstacle::folderUnknown;
  co_return std::nullopt;
}

Async<std::vector<ContinuableInTerminal>> AISessions::continuableOnStrand() {
  co_await refreshConversationKeysOnStrand();
  std::vector<ContinuableInTerminal> listed;
  for (const auto& session : heldInOrder()) {
    if (!hasConversationStore(session->tool().id)) continue;
    auto key = co_await session->conversationKey();
    auto directory = co_await session->directory();
    if (!key || !directory) continue;
    const auto snapshot = co_await session->snapshot();
    listed.push_back({session->id(), snapshot.title(), snapshot.tool().id, snapshot.tool().displayName,
                      domain::isLive(snapshot.state()), std::move(*directory), std::move(*key)});
  }
  for (auto& archived : co_await resumableArchiveOnStrand()) {
    const domain::AIToolID tool{archived.tool};
    if (!hasConversationStore(tool)) continue;
    listed.push_back({domain::AISessionID{archived.id}, archived.title, tool, archived.toolDisplayName, false,
                      *archived.directory, *archived.resumeKey});
  }
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
    if (a.isLive != b.isLive) return a.isLive;
    return titleBefore(a.title, b.title);
  });
  co_return listed;
}

Async<std::vector<TerminalHandoffOption>> AISessions::handoffOptionsOnStrand() {
  co_await refreshConversationKeysOnStrand();
  std::vector<TerminalHandoffOption> options;
  for (const auto& session : heldInOrder()) {
    const auto snapshot = co_await session->snapshot();
    auto obstacle = co_await handoffObstacle(session);
    options.push_back({snapshot.id(), snapshot.title(), snapshot.tool().displayName, domain::isLive(snapshot.state()),
                       obstacle});
  }
  for (const auto& archived : co_await resumableArchiveOnStrand()) {
    std::optional<TerminalHandoffObstacle> obstacle;
    if (!hasConversationStore(domain::AIToolID{archived.tool})) obstacle = TerminalHandoffObstacle::toolCannotContinue;
    options.push_back({domain::AISessionID{archived.id}, archived.title, archived.toolDisplayName, false, obstacle});
  }
  std::stable_sort(options.begin(), options.end(), [](const auto& a, const auto& b) {
    if (a.isLive != b.isLive) return a.isLive;
    if (a.obstacle.has_value() != b.obstacle.has_value()) return !a.obstacle.has_value();
    return titleBefore(a.title, b.title);
  });
  co_return options;
}

Async<bool> AISessions::continueInTerminalOnStrand(domain::AISessionID id) {
  if (!setup_.handoff) co_return false;
  const auto continuable = co_await continuableOnStrand();
  const auto entry = std::find_if(continuable.begin(), continuable.end(), [&id](const auto& item) { return item.id == id; });
  if (entry == continuable.end()) {
    const auto session = held(id);
    registryLog().notice("session %{public}s: not handed to a terminal: its conversation or folder is not known",
                         {platform::publicValue(session ? session->shortID() : id.rawValue.text())});
    co_return false;
  }
  const auto arguments = resumeArguments(entry->tool, entry->key);
  if (arguments.empty()) co_return false;
  const std::string program = executable(entry->tool, setup_.knownTools);
  if (auto session = held(id)) {
    const bool ended = co_await session->stop(handoffExit);
    if (!ended) {
      registryLog().notice("session %{public}s: not handed to a terminal: the tool did not end within %{public}s s",
                           {platform::publicValue(session->shortID()),
                            platform::publicValue(std::to_string(handoffExit.count() / 1000))});
      co_return false;
    }
  }
  TerminalHandoff handoff{entry->directory, program, arguments};
  const bool written = co_await setup_.handoff->open(std::move(handoff));
  if (!written || !setup_.opening) co_return written;
  const auto adopted = std::find_if(adopted_.begin(), adopted_.end(), [&id](const auto& item) { return item.second == id; });
  if (adopted == adopted_.end()) co_return written;
  const auto terminal = adopted->first;
  adopted_.erase(adopted);
  co_await setup_.opening->close(terminal);
  co_return written;
}

concurrency::Async<std::vector<ContinuableInTerminal>> AISessions::continuableInTerminal() {
  return onStrand(&AISessions::continuableOnStrand);
}

concurrency::Async<std::vector<TerminalHandoffOption>> AISessions::handoffOptions() {
  return onStrand(&AISessions::handoffOptionsOnStrand);
}

concurrency::Async<bool> AISessions::continueInTerminal(domain::AISessionID session) {
  return onStrand(&AISessions::continueInTerminalOnStrand, std::move(session));
}

concurrency::Async<void> AISessions::refreshConversationKeys() {
  return onStrand(&AISessions::refreshConversationKeysOnStrand);
}

}  // namespace qv::ai
