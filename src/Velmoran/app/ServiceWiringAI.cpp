// Wiring of the ai request service, and of what produces notifications and Live Activities from the AI
// sessions.
#include "AIService/AISessions.h"
#include "AIService/SlashCommandSources.h"
#include "AgentCore/ai/AIAgentService.h"
#include "AgentCore/ai/AISessionNotifier.h"
#include "AgentCore/ai/AdoptedQuestionReader.h"
#include "AgentCore/ai/TranscriptImageFiles.h"
#include "AgentCore/notifications/LiveActivityNotifier.h"
#include "AgentCore/notifications/NotificationAgentService.h"
#include "AgentCore/notifications/NotificationObjects.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "NotificationService/ActivityUpdates.h"
#include "NotificationService/NotificationRules.h"
#include "TransportKit/SuspendClock.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "Velmoran/app/ServiceWiringSteps.h"

namespace qv::app {

using concurrency::Async;

void addAI(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  if (!c.aiSessions) return;
  auto blocking = concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.blocking-io", 2);
  agent::AIAgentService::Parts parts;
  parts.executor = wiring.executor;
  parts.sessions = c.aiSessions;
  parts.imageFiles = std::make_shared<agent::TranscriptImageFiles>(c.workspaces, c.pathGuard, blocking);
  parts.imageCodec = c.imageCodec;
  parts.slashCommands = std::make_shared<const ai::SlashCommandSources>(c.homeFolder, ai::SlashCommandSources::Limits{200, 16384, 300});
  parts.blocking = blocking;
  parts.now = c.clock;
  wiring.add(std::make_shared<agent::AIAgentService>(std::move(parts)));
}

namespace {

// A question from the adopted terminal's screen replaces the one the tool's text gave; approvals and
// every other event keep what the notifier gave.
agent::AISessionNotifier::Publish aiPublish(std::weak_ptr<agent::NotificationAgentService> service,
                                   agent::AdoptedQuestionReader reader) {
  return [service = std::move(service), reader = std::move(reader)](
             domain::DomainEvent event, std::optional<contracts::NotificationPayload::ApprovalSummary> approval,
             std::optional<qv::Timestamp> settledAt, bool fresh,
             std::optional<contracts::WatchQuestion> question) -> Async<void> {
    const auto* session = std::get_if<domain::EventSubjectCase::aiSession>(&event.subject);
    if (!approval && session && std::holds_alternative<domain::EventKindCase::aiSessionAwaitingInput>(event.kind)) {
      if (auto read = co_await reader.question(session->id)) question = std::move(read);
    } else {
      question.reset();
    }
    auto held = service.lock();
    if (!held) co_return;
    (void)co_await held->publish(std::move(event), std::move(approval), std::move(question), settledAt, fresh);
  };
}

}  // namespace

Async<void> addAINotifiers(const ServiceWiring& wiring, std::shared_ptr<agent::NotificationAgentService> service) {
  const auto& c = wiring.composition;
  if (!c.aiSessions || !service) co_return;
  auto sessions = c.aiSessions;
  auto rules = c.notifications->rules;

  agent::AISessionNotifier::Parts parts;
  parts.events = agent::AISessionNotifier::eventsOf(sessions);
  parts.name = agent::AISessionNotifier::namesOf(sessions);
  parts.retire = [rules](std::string key) -> Async<void> { (void)co_await rules->retire(std::move(key)); };
  parts.publish = aiPublish(service, agent::AdoptedQuestionReader::over(sessions, c.terminals));
  parts.now = c.clock;
  parts.waitForReminder = agent::AISessionNotifier::reminderWait();
  auto notifier = agent::AISessionNotifier::make(wiring.executor, std::move(parts));
  co_await notifier->start();

  // Each device's Live Activity of a session goes to its activity tokens through the rendezvous nodes.
  auto recipients = c.notifications->recipients;
  auto address = [recipients](domain::DeviceID device) -> Async<std::optional<notifications::PushRecipient>> {
    for (auto& recipient : co_await recipients->loadedRecipients())
      if (recipient.device == device) co_return recipient;
    co_return std::nullopt;
  };
  auto updates = std::make_shared<const notifications::ActivityUpdates>(c.notifications->activities,
                                                                        c.reachability->pushSender(c.clock), address);
  auto publishActivity = [updates](contracts::LiveActivityStateDTO state, qv::Uuid session, qv::Timestamp now,
                                   std::optional<bool> ending) -> Async<void> {
    (void)co_await updates->publish(std::move(state), session, now, ending);
  };
  auto sleep = [](agent::LiveActivityNotifier::Duration span, concurrency::CancelToken token) {
    return transport::sleepCountingSuspend(span, std::move(token));
  };
  auto activities = std::make_shared<agent::LiveActivityNotifier>(
      wiring.executor, [sessions] { return sessions->stateEvents(); }, std::move(publishActivity), c.clock,
      agent::LiveActivityNotifier::defaultLinger, std::move(sleep));
  activities->start();

  wiring.onStop([notifier, activities] {
    activities->stop();
    concurrency::spawn(notifier->generalExecutor(), [notifier](concurrency::CancelToken) { return notifier->stop(); });
  });
}

}  // namespace qv::app
