// AI tools the user started by hand in the agent's terminals: listing them as terminal conversations,
// and taking one over as a supervised session that resumes the same conversation in a new terminal.
#include <algorithm>

#include "AIService/sessions/AISessionsDetail.h"

namespace qv::ai {

using concurrency::Async;
namespace ErrorCase = domain::AIServiceErrorCase;

Async<std::vector<domain::TerminalConversation>> AISessions::terminalConversationsOnStrand() {
  std::vector<domain::TerminalConversation> listed;
  if (!setup_.terminals) co_return listed;
  for (const auto& found : co_await setup_.terminals->find()) {
    const domain::AIToolID tool{found.tool.id};
    const auto capabilities = setup_.registry->adapter(tool, false)->capabilities();
    listed.push_back({found.id, domain::AITool{tool, found.tool.displayName, std::nullopt, capabilities},
                      found.place.workspace, found.place.folder, found.host, found.activity});
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.id.startedAt > b.id.startedAt; });
  co_return listed;
}

Async<std::expected<domain::AISession, domain::AIServiceError>> AISessions::takeOverOnStrand(
    domain::TerminalProcessID process) {
  if (!setup_.terminals) co_return std::unexpected(ErrorCase::conversationGone{});
  const auto conversations = co_await setup_.terminals->find();
  const auto found = std::find_if(conversations.begin(), conversations.end(),
                                  [&process](const FoundConversation& candidate) { return candidate.id.matches(process); });
  if (found == conversations.end()) co_return std::unexpected(ErrorCase::conversationGone{});

  // Everything the new terminal needs is settled before the user's tool is stopped, so that a take-over
  // that cannot go on leaves the conversation running where it was.
  const domain::AIToolID tool{found->tool.id};
  const auto arguments = resumeArguments(tool, found->key);
  if (!setup_.opening || arguments.empty()) co_return std::unexpected(ErrorCase::conversationGone{});
  std::string program = found->tool.executable;
  for (const auto& known : setup_.knownTools) {
    if (known.id == found->tool.id) program = known.executable;
  }
  std::vector<std::string> command{program};
  command.insert(command.end(), arguments.begin(), arguments.end());

  const std::optional<std::chrono::milliseconds> waiting;
  const std::chrono::milliseconds checkingEvery(50);
  const bool stopped = co_await setup_.terminals->stop(*found, waiting, checkingEvery);
  if (!stopped) co_return std::unexpected(ErrorCase::toolDidNotStop{});

  const domain::LaunchFailureReason unopened = domain::LaunchFailureReasonCase::systemError{5};
  const auto terminal = co_await setup_.opening->open(found->place.workspace, found->place.folder, command);
  if (!terminal) co_return std::unexpected(ErrorCase::launchFailed{unopened});
  const bool appeared = co_await setup_.opening->waitForForeground(*terminal, program, toolAppearance);
  if (!appeared) {
    co_await setup_.opening->close(*terminal);
    co_return std::unexpected(ErrorCase::launchFailed{domain::LaunchFailureReasonCase::systemError{60}});
  }
  auto session = co_await adoptedFrom(*terminal);
  if (!session) co_return std::unexpected(ErrorCase::launchFailed{unopened});
  co_return co_await session->snapshot();
}

concurrency::Async<std::vector<domain::TerminalConversation>> AISessions::conversationsInTerminals() {
  return onStrand(&AISessions::terminalConversationsOnStrand);
}

concurrency::Async<std::expected<domain::AISession, domain::AIServiceError>> AISessions::takeOver(domain::TerminalProcessID process) {
  return onStrand(&AISessions::takeOverOnStrand, std::move(process));
}

concurrency::Async<std::vector<domain::TerminalConversation>> AISessions::terminalConversations() {
  return conversationsInTerminals();
}

AISessions::Result<domain::AISession> AISessions::continueConversation(domain::TerminalProcessID process, domain::OperationToken) {
  return takeOver(std::move(process));
}

}  // namespace qv::ai
