// The adopted terminal's question: the registry's session, the end of its terminal's output, and the
// prompt reader's question in the watch's compact form.
#include "AgentCore/ai/AdoptedQuestionReader.h"

#include "AIService/AISessions.h"
#include "AgentCore/notifications/TerminalQuestionNotifier.h"
#include "TerminalService/PlainOutput.h"
#include "TerminalService/TerminalSessions.h"

namespace qv::agent {

using concurrency::Async;

AdoptedQuestionReader AdoptedQuestionReader::over(std::shared_ptr<ai::AISessions> sessions,
                                                  std::shared_ptr<terminal::TerminalSessions> terminals) {
  auto terminalOf = [sessions = std::move(sessions)](domain::AISessionID id) -> Async<std::optional<domain::TerminalSessionID>> {
    for (const auto& session : co_await sessions->list()) {
      if (session.id() != id) continue;
      const auto* adopted = std::get_if<domain::AISessionOriginCase::terminal>(&session.origin());
      if (!adopted) co_return std::nullopt;
      co_return adopted->session;
    }
    co_return std::nullopt;
  };
  auto tail = [terminals = std::move(terminals)](domain::TerminalSessionID id) {
    return terminals->recentOutput(id, tailBytes);
  };
  return AdoptedQuestionReader{std::move(terminalOf), std::move(tail), TerminalQuestionNotifier::standardReader()};
}

Async<std::optional<contracts::WatchQuestion>> AdoptedQuestionReader::question(domain::AISessionID session) const {
  auto adopted = co_await terminalOf(session);
  if (!adopted) co_return std::nullopt;
  const auto output = co_await tail(*adopted);
  const auto prompt = reader.prompt(terminal::PlainOutput::text(output));
  if (!prompt) co_return std::nullopt;
  auto question = contracts::WatchQuestion::fromPrompt(*prompt);
  if (question.answerability == contracts::WatchAnswerability::freeformOnPhone) co_return std::nullopt;
  co_return question.compactForWatch();
}

}  // namespace qv::agent
