// Wiring of the terminal service and of what produces notification events from the terminals.
#include "AIService/AISessions.h"
#include "AgentCore/notifications/AgentObjectPresence.h"
#include "AgentCore/notifications/NotificationAgentService.h"
#include "AgentCore/notifications/NotificationObjects.h"
#include "AgentCore/notifications/NotificationProducers.h"
#include "AgentCore/notifications/TerminalQuestionNotifier.h"
#include "AgentCore/notifications/TerminalRuleRetirement.h"
#include "AgentCore/terminal/TerminalAgentService.h"
#include "TransportKit/SuspendClock.h"
#include "Velmoran/app/ServiceWiringSteps.h"

namespace qv::app {

namespace {

agent::TerminalRuleRetirement::Sleep suspendCountingSleep() {
  return [](agent::TerminalRuleRetirement::Duration span, concurrency::CancelToken token) {
    return transport::sleepCountingSuspend(span, std::move(token));
  };
}

}  // namespace

concurrency::AsyncStream<contracts::TerminalSessionStateEvent> terminalStateEvents(const AgentComposition& composition) {
  return composition.terminals->stateEvents();
}

// What produces events from the terminals: finished marked commands and questions a program waits at,
// and the retirement of ended terminals' rules. Rules ask the terminal registry whether their session
// still exists; managed processes are told once their registry joins. Gives the
// question notifier, whose announced questions mark sessions as waiting for an answer.
concurrency::Async<std::shared_ptr<agent::TerminalQuestionNotifier>> addNotificationProducers(
    const ServiceWiring& wiring, std::shared_ptr<agent::NotificationAgentService> service) {
  const auto& c = wiring.composition;
  auto terminals = c.terminals;
  auto rules = c.notifications->rules;
  auto presence = std::make_shared<const agent::AgentObjectPresence>(
      c.aiSessions ? agent::AgentObjectPresence::aiSessionsOf(c.aiSessions) : nullptr,
      agent::AgentObjectPresence::terminalsOf(terminals), nullptr);
  co_await rules->setPresence(std::move(presence));
  if (!service) co_return nullptr;
  auto publish = agent::publishingTo(service);

  auto commands = std::make_shared<agent::MarkedCommandNotifier>([terminals] { return terminals->markCompletions(); },
                                                                 c.clock, publish);
  commands->start(wiring.executor);

  auto retirement = std::make_shared<agent::TerminalRuleRetirement>(
      wiring.executor, [terminals] { return terminals->stateEvents(); }, [terminals] { return terminals->removals(); },
      agent::TerminalRuleRetirement::defaultGrace, suspendCountingSleep(),
      [rules](std::string key) -> concurrency::Async<void> { (void)co_await rules->retire(std::move(key)); });
  retirement->start();

  agent::TerminalQuestionNotifier::Sources sources;
  sources.sessions = [terminals] { return terminals->sessions(); };
  sources.recentOutput = [terminals](domain::TerminalSessionID id, std::int64_t limit) {
    return terminals->recentOutput(id, limit);
  };
  // Terminals an AI session took over are left to the AI session notifier.
  if (auto ai = c.aiSessions) sources.watchedByAI = [ai] { return ai->adoptedTerminals(); };
  auto asks = [weak = std::weak_ptr(service)](domain::DomainEvent event,
                                              contracts::WatchQuestion question) -> concurrency::Async<void> {
    auto held = weak.lock();
    if (!held) co_return;
    (void)co_await held->publish(std::move(event), std::nullopt, std::move(question), std::nullopt, false);
  };
  auto questions = std::make_shared<agent::TerminalQuestionNotifier>(
      wiring.executor, std::move(sources), agent::TerminalQuestionNotifier::standardReader(), c.clock, std::move(asks),
      suspendCountingSleep());
  questions->start();

  wiring.onStop([commands, retirement, questions] {
    commands->stop();
    retirement->stop();
    questions->stop();
  });
  co_return questions;
}

// A session waits for an answer while the question notifier holds its question as announced.
void addTerminal(const ServiceWiring& wiring, std::shared_ptr<agent::TerminalQuestionNotifier> questions) {
  auto awaiting = [questions]() -> concurrency::Async<std::unordered_set<domain::TerminalSessionID>> {
    if (!questions) co_return std::unordered_set<domain::TerminalSessionID>{};
    co_return questions->reportedSessions();
  };
  wiring.add(std::make_shared<agent::TerminalAgentService>(wiring.composition.terminals, std::move(awaiting)));
}

}  // namespace qv::app
