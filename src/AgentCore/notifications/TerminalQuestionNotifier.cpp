// The sweep loop, one sweep over the registry's sessions, and the watch form of a prompt.
#include "AgentCore/notifications/TerminalQuestionNotifier.h"

#include "TerminalService/PlainOutput.h"
#include "core/Text.h"

namespace qv::agent {

using concurrency::Async;
using contracts::WatchQuestion;

namespace {

constexpr std::size_t questionLimit = 120;
constexpr std::size_t formOptionLimit = 30;
constexpr std::size_t contextLineLimit = 200;
constexpr std::size_t contextBudget = 8000;
constexpr std::size_t contextLinesKept = 120;

std::string cutWithMark(std::string_view text, std::size_t limit) {
  if (qv::text::graphemeCount(text) <= limit) return std::string(text);
  return qv::text::graphemePrefix(text, limit - 1) + "\u2026";
}

contracts::WatchAnswerability answerability(const domain::TerminalPrompt& prompt) {
  if (std::holds_alternative<domain::TerminalPrompt::Freeform>(prompt.form))
    return contracts::WatchAnswerability::freeformOnPhone;
  if (!prompt.risk || *prompt.risk == domain::ApprovalRisk::low) return contracts::WatchAnswerability::byTap;
  if (*prompt.risk == domain::ApprovalRisk::medium) return contracts::WatchAnswerability::byCrown;
  return contracts::WatchAnswerability::byConfirmation;
}

// The options offered to tap: a choice's options without its trailing write-in entries, unless those
// are all it has.
WatchQuestion::Form watchForm(const domain::TerminalPrompt& prompt) {
  if (const auto* confirmation = std::get_if<domain::TerminalPrompt::Confirmation>(&prompt.form))
    return WatchQuestion::Confirmation{confirmation->approve, confirmation->reject};
  const auto* choice = std::get_if<domain::TerminalPrompt::Choice>(&prompt.form);
  if (!choice) return WatchQuestion::Freeform{};
  auto options = prompt.fixedOptions();
  if (options.empty()) options = choice->options;
  WatchQuestion::Choice form;
  for (const auto& option : options) form.options.push_back({option.reply, option.title});
  return form;
}

// Lines cut to 200 characters, kept while the budget lasts and at most 120 of them.
std::vector<std::string> watchContext(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  std::size_t used = 0;
  for (const auto& line : lines) {
    if (kept.size() == contextLinesKept) break;
    auto cut = cutWithMark(line, contextLineLimit);
    const auto length = qv::text::graphemeCount(cut);
    if (used + length > contextBudget) break;
    used += length;
    kept.push_back(std::move(cut));
  }
  return kept;
}

}  // namespace

WatchQuestion watchQuestion(const domain::TerminalPrompt& prompt) {
  WatchQuestion question;
  question.question = qv::text::graphemePrefix(prompt.question, questionLimit);
  question.form = watchForm(prompt);
  if (auto* choice = std::get_if<WatchQuestion::Choice>(&question.form)) {
    question.optionCount = static_cast<std::int64_t>(choice->options.size());
    if (choice->options.size() > formOptionLimit) choice->options.resize(formOptionLimit);
    for (auto& option : choice->options) option.title = qv::text::graphemePrefix(option.title, questionLimit);
  }
  question.answerability = answerability(prompt);
  question.marksSeveral = prompt.marksSeveral;
  if (prompt.subject) question.subject = cutWithMark(*prompt.subject, WatchQuestion::subjectLimit);
  question.context = watchContext(prompt.context);
  question.contextLineCount = static_cast<std::int64_t>(prompt.context.size());
  return question;
}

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
  auto question = watchQuestion(*prompt);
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
