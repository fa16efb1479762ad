// The sweep loop and one sweep over the registry's sessions.
#include "AgentCore/notifications/TerminalQuestionNotifier.h"

#include "TerminalService/PlainOutput.h"

namespace qv::agent {

using concurrency::Async;
using contracts::WatchQuestion;

domain::TerminalPromptReader TerminalQuestionNotifier::standardReader() {
  domain::RequestDetector detector;
  detector.scanDepth = 24;
  detector.questionWindow = 1;
  detector.hintWindow = 3;
  detector.descriptionWindow = 3;
  detector.assessor = domain::RiskAssessor::standard();
  return domain::TerminalPromptReader{std::move(detector)};
}

TerminalQuestionNotifier::TerminalQuestionNotifier(const concurrency::Executor& executor, Sources sources,
                                                   domain::TerminalPromptReader reader,
                                                   std::function<qv::Timestamp()> now, Publish publish, Sleep sleep,
                                                   Duration quiet, Duration interval)
    : executor_(executor),
      sources_(std::move(sources)),
      reader_(std::move(reader)),
      now_(std::move(now)),
      publish_(std::move(publish)),
      sleep_(std::move(sleep)),
      quiet_(quiet),
      interval_(interval) {}

TerminalQuestionNotifier::~TerminalQuestionNotifier() { stop(); }

void TerminalQuestionNotifier::start() {
  std::lock_guard lock(mutex_);
  if (loop_) return;
  auto loop = [weak = weak_from_this(), sleep = sleep_, interval = interval_](concurrency::CancelToken token) -> Async<void> {
    while (!token.stop_requested()) {
      const bool slept = co_await sleep(interval, token);
      if (!slept && token.stop_requested()) co_return;
      auto self = weak.lock();
      if (!self) continue;
      co_await self->sweepOnce();
    }
  };
  loop_ = concurrency::spawn(executor_, std::move(loop));
}

void TerminalQuestionNotifier::stop() {
  std::lock_guard lock(mutex_);
  if (!loop_) return;
  loop_->cancel();
  loop_.reset();
}

TerminalQuestionNotifier::SessionSet TerminalQuestionNotifier::reportedSessions() const {
  std::lock_guard lock(mutex_);
  SessionSet reported;
  for (const auto& [session, text] : reported_) reported.insert(session);
  return reported;
}

Async<void> TerminalQuestionNotifier::sweepOnce() {
  const auto sessions = co_await sources_.sessions();
  SessionSet adopted;
  if (sources_.watchedByAI) adopted = co_await sources_.watchedByAI();
  SessionSet live;
  for (const auto& session : sessions) {
    live.insert(session.id);
    if (adopted.contains(session.id) || unchangedSince(session)) continue;
    std::optional<WatchQuestion> question;
    if (mustRead(session, now_())) question = co_await read(session);
    auto found = noteQuestion(session, std::move(question));
    if (found) co_await publish_(std::move(found->event), std::move(found->question));
  }
  keepOnly(live);
}

bool TerminalQuestionNotifier::unchangedSince(const domain::TerminalSession& session) const {
  // An ended session is never left as it was: its question no longer waits.
  if (!std::holds_alternative<domain::TerminalSessionStateCase::running>(session.state)) return false;
  std::lock_guard lock(mutex_);
  if (!session.lastOutputAt || pending_.contains(session.id)) return false;
  auto examined = examined_.find(session.id);
  return examined != examined_.end() && examined->second == *session.lastOutputAt;
}

bool TerminalQuestionNotifier::mustRead(const domain::TerminalSession& session, qv::Timestamp now) const {
  if (!std::holds_alternative<domain::TerminalSessionStateCase::running>(session.state)) return false;
  if (!session.lastOutputAt) return false;
  return now - *session.lastOutputAt >= quiet_;
}

Async<std::optional<WatchQuestion>> TerminalQuestionNotifier::read(const domain::TerminalSession& session) {
  const auto output = co_await sources_.recentOutput(session.id, readSize);
  const auto prompt = reader_.prompt(terminal::PlainOutput::text(output));
  if (!prompt) co_return std::nullopt;
  auto question = WatchQuestion::fromPrompt(*prompt);
  if (question.answerability == contracts::WatchAnswerability::freeformOnPhone) co_return std::nullopt;
  co_return question;
}

std::optional<TerminalQuestionNotifier::Found> TerminalQuestionNotifier::noteQuestion(
    const domain::TerminalSession& session, std::optional<WatchQuestion> question) {
  std::lock_guard lock(mutex_);
  if (!question) {
    reported_.erase(session.id);
    pending_.erase(session.id);
    return std::nullopt;
  }
  examined_.insert_or_assign(session.id, *session.lastOutputAt);
  auto reported = reported_.find(session.id);
  if (reported != reported_.end() && reported->second == question->question) return std::nullopt;
  auto pending = pending_.find(session.id);
  if (pending == pending_.end() || pending->second != question->question) {
    pending_.insert_or_assign(session.id, question->question);
    return std::nullopt;
  }
  pending_.erase(pending);
  reported_.insert_or_assign(session.id, question->question);
  domain::DomainEvent event{domain::EventID(qv::Uuid::random()), domain::EventKindCase::terminalAwaitingAnswer{},
                            now_(), domain::EventSubjectCase::terminalSession{session.id}, session.title};
  return Found{std::move(event), std::move(*question)};
}

void TerminalQuestionNotifier::keepOnly(const SessionSet& live) {
  std::lock_guard lock(mutex_);
  std::erase_if(reported_, [&](const auto& entry) { return !live.contains(entry.first); });
  std::erase_if(pending_, [&](const auto& entry) { return !live.contains(entry.first); });
  std::erase_if(examined_, [&](const auto& entry) { return !live.contains(entry.first); });
}

}  // namespace qv::agent
