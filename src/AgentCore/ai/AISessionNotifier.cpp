// The AI session notifier's follow of the registry's events, its decisions per event, and its reminders.
#include "AgentCore/ai/AISessionNotifier.h"

#include "AIService/AISessions.h"
#include "AIService/ToolSession.h"
#include "Diagnostics/LogSubsystem.h"
#include "TransportKit/SuspendClock.h"
#include "core/Text.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;
using concurrency::CancelToken;
using domain::AISessionEvent;
using domain::AISessionPause;
using Summary = contracts::NotificationPayload::ApprovalSummary;
namespace State = domain::AISessionStateCase;
namespace Kind = domain::EventKindCase;

namespace {

const platform::Logger& notificationLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::notifications));
  return logger;
}

platform::LogArgument publicArgument(std::string text) {
  return platform::publicValue(std::move(text));
}

std::string shortID(const domain::AISessionID& session) { return session.rawValue.text().substr(0, 8); }

}  // namespace

std::shared_ptr<AISessionNotifier> AISessionNotifier::make(const concurrency::Executor& executor, Parts parts) {
  return concurrency::makeActor<AISessionNotifier>(executor, std::move(parts));
}

AISessionNotifier::AISessionNotifier(concurrency::Badge<AISessionNotifier>, const concurrency::Executor& executor,
                                     Parts parts)
    : Actor(executor), parts_(std::move(parts)) {}

AISessionNotifier::~AISessionNotifier() {
  if (pump_) pump_->cancel();
  for (auto& [session, reminder] : reminders_) reminder.cancel();
}

AISessionNotifier::Events AISessionNotifier::eventsOf(std::shared_ptr<ai::AISessions> sessions) {
  return [sessions = std::move(sessions)] { return sessions->stateEvents(); };
}

AISessionNotifier::Name AISessionNotifier::namesOf(std::shared_ptr<ai::AISessions> sessions) {
  return [sessions = std::move(sessions)](domain::AISessionID id) -> Async<std::optional<std::string>> {
    auto session = co_await sessions->toolSession(id);
    if (!session) co_return std::nullopt;
    auto snapshot = co_await session->snapshot();
    co_return snapshot.title();
  };
}

AISessionNotifier::Wait AISessionNotifier::reminderWait() {
  return [](CancelToken token) { return transport::sleepCountingSuspend(reminderDelay, std::move(token)); };
}

// MARK: The follow

Async<void> AISessionNotifier::start() { return onStrand(&AISessionNotifier::startOnStrand); }
Async<void> AISessionNotifier::stop() { return onStrand(&AISessionNotifier::stopOnStrand); }
Async<void> AISessionNotifier::handle(AISessionEvent event) {
  return onStrand(&AISessionNotifier::handleOnStrand, std::move(event));
}

Async<void> AISessionNotifier::startOnStrand() {
  if (pump_) co_return;
  auto events = std::make_shared<concurrency::AsyncStream<AISessionEvent>>(parts_.events());
  // Holds the notifier weakly: once it is gone, events are taken and dropped until the stream ends.
  auto follow = [weak = weak_from_this(), events](CancelToken token) -> Async<void> {
    for (;;) {
      auto event = co_await events->next(token);
      if (!event) co_return;
      if (auto self = weak.lock()) co_await self->handle(std::move(*event));
    }
  };
  pump_ = concurrency::spawn(generalExecutor(), std::move(follow));
}

Async<void> AISessionNotifier::stopOnStrand() {
  if (pump_) pump_->cancel();
  pump_.reset();
  for (auto& [session, reminder] : reminders_) reminder.cancel();
  reminders_.clear();
  co_return;
}

// MARK: One event

Async<void> AISessionNotifier::handleOnStrand(AISessionEvent event) {
  const auto session = event.session();
  const auto at = parts_.now();
  latest_.insert_or_assign(session, event);
  auto name = co_await subjectName(session);
  const auto& state = event.state();

  if (const auto* approval = std::get_if<State::awaitingApproval>(&state)) {
    auto known = announced_.find(session);
    if (known != announced_.end() && known->second == approval->request.id) co_return;
    // A replaced approval is not reported as resolved.
    announced_.insert_or_assign(session, approval->request.id);
    announcedPauses_.erase(session);
    Announcement announced{Kind::aiSessionAwaitingInput{}, session, at, std::move(name),
                           Summary::from(approval->request), event.settledAt(), false, std::nullopt};
    co_await announce(std::move(announced));
    scheduleReminder(event, at);
    co_return;
  }

  if (const auto* input = std::get_if<State::awaitingInput>(&state)) {
    co_await resolveApproval(session, at);
    const auto pause = event.pause();
    if (pause == AISessionPause::resumed || pause == AISessionPause::ready) co_return;
    const bool turnEnded = pause == AISessionPause::turnEnded;
    const auto key = turnEnded ? AISessionPause::turnEnded : AISessionPause::question;
    const std::int64_t turnShown = event.turn().value_or(-1);
    if (!shouldAnnounce(key, event)) {
      notificationLog().notice("session %{public}s: pause repeated on turn %ld, not announced",
                               {publicArgument(shortID(session)), publicArgument(std::to_string(turnShown))});
      co_return;
    }
    bool fresh = false;
    if (event.turn()) {
      auto previous = announcedTurn_.find(session);
      fresh = previous == announcedTurn_.end() || previous->second != *event.turn();
      announcedTurn_.insert_or_assign(session, *event.turn());
    } else {
      announcedTurn_.erase(session);
    }
    std::optional<contracts::WatchQuestion> question;
    if (!turnEnded) question = watchQuestion(input->prompt);
    notificationLog().notice(
        "session %{public}s: %{public}s on turn %ld, announced%{public}s",
        {publicArgument(shortID(session)), publicArgument(turnEnded ? "turn ended" : "question"),
         publicArgument(std::to_string(turnShown)), publicArgument(question ? " with words" : "")});
    Announcement announced{Kind::aiSessionAwaitingInput{}, session, at, std::move(name), std::nullopt,
                           event.settledAt(), fresh, std::move(question)};
    if (turnEnded) announced.kind = Kind::aiSessionFinished{};
    co_await announce(std::move(announced));
    if (turnEnded) {
      cancelReminder(session);
    } else {
      scheduleReminder(event, at);
    }
    co_return;
  }

  if (domain::isLive(state)) {
    co_await resolveApproval(session, at);
    co_return;
  }

  // Finished, failed or stopped.
  cancelReminder(session);
  latest_.erase(session);
  announcedTurn_.erase(session);
  announcedPauses_.erase(session);
  co_await resolveApproval(session, at);
  Announcement finished{Kind::aiSessionFinished{}, session, at, std::move(name), std::nullopt, std::nullopt, false,
                        std::nullopt};
  co_await announce(std::move(finished));
  const domain::EventSubject subject = domain::EventSubjectCase::aiSession{session};
  auto key = domain::objectKey(subject);
  if (key) co_await parts_.retire(std::move(*key));
}

bool AISessionNotifier::shouldAnnounce(AISessionPause key, const AISessionEvent& event) {
  if (!event.turn()) return true;
  const auto turn = *event.turn();
  std::set<AISessionPause> kinds;
  if (auto recorded = announcedPauses_.find(event.session());
      recorded != announcedPauses_.end() && recorded->second.turn == turn) {
    kinds = recorded->second.kinds;
  }
  if (kinds.contains(key)) return false;
  kinds.insert(key);
  announcedPauses_.insert_or_assign(event.session(), AnnouncedPauses{turn, std::move(kinds)});
  return true;
}

Async<void> AISessionNotifier::resolveApproval(const domain::AISessionID& session, qv::Timestamp at) {
  auto found = announced_.find(session);
  if (found == announced_.end()) co_return;
  const auto approval = found->second;
  announced_.erase(found);
  Announcement resolved{Kind::approvalResolved{approval}, session, at, std::nullopt, std::nullopt, std::nullopt, false,
                        std::nullopt};
  co_await announce(std::move(resolved));
}

Async<std::optional<std::string>> AISessionNotifier::subjectName(const domain::AISessionID& session) {
  if (!parts_.name) co_return std::nullopt;
  auto name = co_await parts_.name(session);
  if (name && name->empty()) name.reset();
  co_return name;
}

Async<void> AISessionNotifier::announce(Announcement announced) {
  domain::DomainEvent event{domain::EventID{qv::Uuid::random()}, std::move(announced.kind), announced.at,
                            domain::EventSubjectCase::aiSession{announced.session}, std::move(announced.name)};
  co_await parts_.publish(std::move(event), std::move(announced.approval), announced.settledAt, announced.fresh,
                          std::move(announced.question));
}

// MARK: Reminders

void AISessionNotifier::cancelReminder(const domain::AISessionID& session) {
  auto found = reminders_.find(session);
  if (found == reminders_.end()) return;
  found->second.cancel();
  reminders_.erase(found);
}

void AISessionNotifier::scheduleReminder(const AISessionEvent& event, qv::Timestamp at) {
  cancelReminder(event.session());
  auto remindLater = [weak = weak_from_this(), waitFor = parts_.waitForReminder, event, at](CancelToken token) -> Async<void> {
    const bool due = co_await waitFor(token);
    if (!due) co_return;
    if (auto self = weak.lock()) co_await self->remind(event, at, token);
  };
  reminders_.insert_or_assign(event.session(), concurrency::spawn(generalExecutor(), std::move(remindLater)));
}

Async<void> AISessionNotifier::remind(AISessionEvent event, qv::Timestamp at, CancelToken token) {
  return onStrand(&AISessionNotifier::remindOnStrand, std::move(event), at, std::move(token));
}

Async<void> AISessionNotifier::remindOnStrand(AISessionEvent event, qv::Timestamp at, CancelToken token) {
  // Replaced or cancelled while its turn on the strand was coming.
  if (token.stop_requested()) co_return;
  const auto session = event.session();
  reminders_.erase(session);
  auto latest = latest_.find(session);
  if (latest == latest_.end() || !isStillPending(event, latest->second)) {
    notificationLog().notice("session %{public}s: question answered, no reminder",
                             {publicArgument(shortID(session))});
    co_return;
  }
  const auto current = latest->second;
  auto name = co_await subjectName(session);
  notificationLog().notice("session %{public}s: question unanswered, reminder sent",
                           {publicArgument(shortID(session))});
  const auto settledAt = current.settledAt().value_or(at);
  std::optional<Summary> summary;
  std::optional<contracts::WatchQuestion> question;
  if (const auto* approval = std::get_if<State::awaitingApproval>(&current.state())) {
    summary = Summary::from(approval->request);
  } else if (const auto* input = std::get_if<State::awaitingInput>(&current.state())) {
    question = watchQuestion(input->prompt);
  }
  Announcement reminder{Kind::aiSessionAwaitingInput{}, session, parts_.now(), std::move(name), std::move(summary),
                        settledAt, true, std::move(question)};
  co_await announce(std::move(reminder));
}

bool AISessionNotifier::isStillPending(const AISessionEvent& announced, const AISessionEvent& latest) {
  const auto* approved = std::get_if<State::awaitingApproval>(&announced.state());
  const auto* approving = std::get_if<State::awaitingApproval>(&latest.state());
  if (approved && approving) return approved->request.id == approving->request.id;
  const bool bothInput = std::holds_alternative<State::awaitingInput>(announced.state()) &&
                         std::holds_alternative<State::awaitingInput>(latest.state());
  return bothInput && announced.turn() && latest.pause() == AISessionPause::question && latest.turn() &&
         *latest.turn() == *announced.turn();
}

std::optional<contracts::WatchQuestion> AISessionNotifier::watchQuestion(const domain::SessionWording& prompt) {
  const auto* words = std::get_if<domain::SessionWordingCase::tool>(&prompt);
  if (!words) return std::nullopt;
  auto line = ai::closingQuestion(words->text);
  if (!line) return std::nullopt;
  return contracts::WatchQuestion::make(*line, contracts::WatchQuestion::Freeform{},
                                        contracts::WatchAnswerability::freeformOnPhone, false, std::nullopt, {});
}

}  // namespace qv::agent
