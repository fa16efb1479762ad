// The tool session's construction, its transition step with the ordered announcement queue, and its
// transcript: capping, appending, background tasks, serving and subscribers.
#include "AIService/ToolSession.h"

#include <fmt/format.h>

#include <unordered_set>

#include "AIService/SessionTitle.h"
#include "Concurrency/Sleep.h"
#include "Diagnostics/LogSubsystem.h"
#include "core/Text.h"
#include "platform/logging/Logger.h"

namespace qv::ai {

using concurrency::Async;
namespace State = domain::AISessionStateCase;
namespace Entry = domain::TranscriptEntryCase;

namespace {

const platform::Logger& sessionLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::ai));
  return logger;
}

// Hands each announcement to the observer, one at a time, in the order they were queued. It holds the
// queue and the observer only, so a session that goes away ends it once its last events are delivered.
Async<void> deliverEvents(concurrency::AsyncStream<domain::AISessionEvent> events, ToolSession::StateObserver observer) {
  while (true) {
    auto event = co_await events.next();
    if (!event) co_return;
    if (observer) co_await observer(std::move(*event));
  }
}

std::string rowsText(const std::optional<SessionScreen::ScreenChange>& rows) {
  if (!rows) return "no screen";
  std::string text = rows->first == rows->last ? fmt::format("row {}", rows->first + 1)
                                               : fmt::format("rows {}\u2013{}", rows->first + 1, rows->last + 1);
  return text + fmt::format(" of {}, {} changed", rows->rows, rows->count);
}

}  // namespace

TransitionCause TransitionCause::screenChanged(std::optional<SessionScreen::ScreenChange> rows, bool resized,
                                               std::string before, std::string after) {
  TransitionCause cause = of(Kind::screenChanged);
  cause.rows = rows;
  cause.resized = resized;
  cause.requestBefore = std::move(before);
  cause.requestAfter = std::move(after);
  return cause;
}

TransitionCause TransitionCause::silence(bool recognized) {
  TransitionCause cause = of(Kind::silence);
  cause.recognized = recognized;
  return cause;
}

std::string TransitionCause::description() const {
  switch (kind) {
    case Kind::screenChanged:
      return "screen changed (" + rowsText(rows) + (resized ? ", after resize" : "") + "), request " + requestBefore +
             " \u2192 " + requestAfter;
    case Kind::silence: return recognized ? "silence after a recognized prompt" : "silence";
    case Kind::launched: return "launched";
    case Kind::recordTurnEnded: return "turn end in the conversation record";
    case Kind::protocolRequest: return "request over the protocol";
    case Kind::bridgedQuestion: return "bridged question";
    case Kind::resumedConversation: return "resumed conversation";
    case Kind::reply: return "reply";
    case Kind::decision: return "decision";
    case Kind::stopped: return "stopped";
    case Kind::processEnded: return "process ended";
    case Kind::toolDeclaredWaiting: return "the tool declared it waits for a human";
    case Kind::toolResumed: return "the tool declared it works again";
    case Kind::recordHumanMessage: return "a human message in the conversation record";
    case Kind::recordToolTurn: return "the tool began a turn itself (a background task finished)";
    case Kind::recordNamedApproval: return "approval named by the conversation record";
    case Kind::rejoined: return "rejoined after an agent restart, the tool is idle";
  }
  return {};
}

std::string requestKind(const std::optional<domain::DetectedRequest>& request) {
  if (!request) return "none";
  switch (request->index()) {
    case 0: return "input";
    case 1: return "choice";
    default: return "approval";
  }
}

std::string_view stateName(const domain::AISessionState& state) {
  static constexpr std::string_view names[] = {"starting", "working", "awaitingInput", "awaitingApproval",
                                               "finished", "failed",  "stopped"};
  return names[state.index()];
}

std::optional<std::string> closingQuestion(std::string_view text) {
  struct Candidate {
    std::string line;
    bool isFence = false;
    bool insideFence = false;
  };
  std::optional<Candidate> candidate;
  bool inside = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = text::trimSpaces(text.substr(start, end - start));
    if (line.starts_with("```") || line.starts_with("~~~")) {
      inside = !inside;
      candidate = Candidate{line, true, inside};
    } else if (!line.empty()) {
      candidate = Candidate{line, false, inside};
    }
    start = end + 1;
  }
  if (!candidate || candidate->isFence || candidate->insideFence || inside) return std::nullopt;
  std::string line = candidate->line;
  if (line.starts_with('>')) return std::nullopt;
  while (!line.empty() && (line.back() == '*' || line.back() == '_' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return std::nullopt;
  const bool asks = line.ends_with("?") || line.ends_with("\uFF1F") || line.ends_with("\u061F") || line.ends_with("\u037E");
  if (!asks) return std::nullopt;
  std::size_t from = 0;
  while (from < line.size() && (line[from] == '*' || line[from] == '_' || line[from] == ' ')) ++from;
  if (from == line.size()) return std::nullopt;
  return line.substr(from);
}

std::shared_ptr<ToolSession> ToolSession::make(const concurrency::Executor& executor, Setup setup) {
  auto observer = setup.onStateChange;
  auto [events, continuation] = concurrency::AsyncStream<domain::AISessionEvent>::makeStream();
  auto session = concurrency::makeActor<ToolSession>(executor, std::move(setup));
  session->events_ = continuation;
  concurrency::spawn(executor, [events = std::move(events), observer](concurrency::CancelToken) mutable -> Async<void> {
    co_await deliverEvents(std::move(events), std::move(observer));
  });
  return session;
}

ToolSession::ToolSession(concurrency::Badge<ToolSession>, const concurrency::Executor& executor, Setup setup)
    : Actor(executor),
      id_(setup.id),
      tool_(std::move(setup.tool)),
      workspace_(setup.workspace),
      startedAt_(setup.startedAt ? *setup.startedAt : setup.clock->now()),
      origin_(setup.origin),
      adapter_(std::move(setup.adapter)),
      process_(std::move(setup.process)),
      channel_(setup.channel),
      idle_(setup.idle),
      terminator_(setup.terminator),
      startup_(std::move(setup.startup)),
      launchedKey_(std::move(setup.launchedKey)),
      limits_(setup.limits),
      clock_(std::move(setup.clock)),
      sleep_(setup.sleep ? std::move(setup.sleep)
                         : Sleep([](std::chrono::microseconds span, concurrency::CancelToken token) {
                             return concurrency::sleepFor(span, std::move(token));
                           })),
      transcriptSource_(setup.transcriptSource),
      launchDirectory_(std::move(setup.launchDirectory)),
      home_(std::move(setup.home)),
      shortID_(id_.rawValue.text().substr(0, 8)),
      events_(concurrency::AsyncStream<domain::AISessionEvent>::makeStream().second),
      lastEventAt_(startedAt_),
      awaitsFirstTask_(setup.awaitsFirstTask),
      quietRejoin_(setup.quietRejoin),
      title_(std::move(setup.title)),
      rejoinCheckPending_(setup.quietRejoin) {
  parser_.adapter = startup_.state;
  if (channel_ == ToolChannel::terminal) screen_ = std::make_unique<SessionScreen>(setup.columns, setup.rows);
}

ToolSession::~ToolSession() {
  if (pumpTask_) pumpTask_->cancel();
  if (idleTask_) idleTask_->cancel();
  if (screenReadTask_) screenReadTask_->cancel();
  if (typedTask_) typedTask_->cancel();
  for (auto& [key, subscriber] : subscribers_) subscriber.finish();
  events_.finish();
}

void ToolSession::log(std::string_view format, std::initializer_list<std::string> values) const {
  std::vector<platform::LogArgument> arguments{platform::publicValue(shortID_)};
  for (const auto& value : values) arguments.push_back(platform::publicValue(value));
  sessionLog().notice(platform::renderLogMessage(format, arguments));
}

domain::AISession ToolSession::snapshotNow() const {
  domain::AITool tool = tool_;
  if (hasRecord_) tool.capabilities.structuredTranscript = true;
  return domain::AISession({id_, std::move(tool), workspace_, title_, currentState_, startedAt_, lastEventAt_, origin_,
                            false, domain::isAwaiting(currentState_) ? currentPause_ : std::nullopt,
                            SessionTitle::folderLabel(directoryNow(), home_)});
}

std::optional<std::string> ToolSession::directoryNow() const {
  return launchDirectory_ ? launchDirectory_ : foundDirectory_;
}

std::optional<std::string> ToolSession::conversationKeyNow() const {
  if (auto key = adapter_->resumeKey(parser_)) return key;
  if (foundKey_) return foundKey_;
  return launchedKey_;
}

void ToolSession::transition(domain::AISessionState next, std::optional<domain::AISessionPause> pause,
                             const TransitionCause& cause, std::optional<qv::Timestamp> settledAt) {
  // Nothing leaves an ended state, whatever was decided before a suspension.
  if (next == currentState_ || !domain::isLive(currentState_)) return;
  const std::string before(stateName(currentState_));
  currentState_ = std::move(next);
  const qv::Timestamp at = now();
  lastEventAt_ = at;
  const bool waiting = domain::isAwaiting(currentState_);
  if (waiting) pausedAt_ = at;
  const std::optional<domain::AISessionPause> announced =
      waiting ? std::optional(pause.value_or(domain::AISessionPause::question)) : std::nullopt;
  const std::string pauseText = announced ? std::string(qv::rawValue(*announced)) : std::string("\u2014");
  log("session %{public}s: %{public}s \u2192 %{public}s, pause %{public}s, turn %{public}s, cause %{public}s",
      {before, std::string(stateName(currentState_)), pauseText, std::to_string(humanTurns_), cause.description()});
  currentPause_ = announced;
  announce(domain::AISessionEvent(id_, currentState_, announced,
                                  waiting ? (settledAt ? settledAt : lastScreenChangeAt_) : std::nullopt,
                                  humanTurns_));
}

void ToolSession::announce(domain::AISessionEvent event) {
  (void)events_.yield(std::move(event));
}

// Transcript.

domain::TranscriptEntry ToolSession::capped(domain::TranscriptEntry entry) const {
  const auto limit = static_cast<std::size_t>(limits_.entryTextLength);
  auto cap = [limit](std::string& text, bool& truncated) {
    // Counting clusters is only needed once the bytes could hold more than the limit.
    if (text.size() <= limit || text::graphemeCount(text) <= limit) return;
    text = text::graphemePrefix(text, limit);
    truncated = true;
  };
  std::visit(
      [&](auto& value) {
        using Case = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Case, Entry::userMessage> || std::is_same_v<Case, Entry::assistantMessage> ||
                      std::is_same_v<Case, Entry::toolOutput>) {
          cap(value.text, value.truncated);
        } else if constexpr (std::is_same_v<Case, Entry::fileChange>) {
          value.change = value.change.limited(limits_.changeLines, limits_.changeTextLength);
        }
      },
      entry);
  return entry;
}

void ToolSession::appendNow(std::vector<domain::TranscriptEntry> entries) {
  for (auto& entry : entries) {
    if (std::holds_alternative<Entry::userMessage>(entry)) ++humanTurns_;
    transcript_.push_back(capped(std::move(entry)));
    trackTask(transcript_.back());
    publish(transcript_.back());
  }
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(limits_.transcriptEntries, 0));
  if (transcript_.size() > limit) {
    transcript_.erase(transcript_.begin(), transcript_.begin() + static_cast<std::ptrdiff_t>(transcript_.size() - limit));
  }
}

void ToolSession::appendNoticeNow(domain::ProductNotice notice) {
  appendNow({Entry::notice{domain::EntryID{qv::Uuid::random()}, std::move(notice), now()}});
}

void ToolSession::publish(const domain::TranscriptEntry& entry) {
  lastEventAt_ = now();
  for (auto& [key, subscriber] : subscribers_) (void)subscriber.yield(entry);
}

void ToolSession::trackTask(const domain::TranscriptEntry& entry) {
  const auto* task = std::get_if<Entry::backgroundTask>(&entry);
  if (!task) return;
  const bool known = tasks_.contains(task->id);
  tasks_.insert_or_assign(task->id, entry);
  if (!known) taskOrder_.push_back(task->id);
  constexpr std::size_t rememberedTasks = 100;
  while (taskOrder_.size() > rememberedTasks) {
    tasks_.erase(taskOrder_.front());
    taskOrder_.pop_front();
  }
}

void ToolSession::updateTaskNow(domain::TranscriptEntry entry) {
  if (!std::holds_alternative<Entry::backgroundTask>(entry)) return;
  entry = capped(std::move(entry));
  const auto& id = domain::entryID(entry);
  const auto known = tasks_.find(id);
  if (known == tasks_.end() || known->second == entry) return;
  known->second = entry;
  for (auto& held : transcript_) {
    if (domain::entryID(held) == id) {
      held = entry;
      break;
    }
  }
  publish(entry);
}

std::vector<domain::TranscriptEntry> ToolSession::detachedTasks() const {
  std::unordered_set<domain::EntryID> held;
  for (const auto& entry : transcript_) {
    if (std::holds_alternative<Entry::backgroundTask>(entry)) held.insert(domain::entryID(entry));
  }
  std::vector<domain::TranscriptEntry> detached;
  for (const auto& id : taskOrder_) {
    if (!held.contains(id)) detached.push_back(tasks_.at(id));
  }
  return detached;
}

std::vector<domain::TranscriptEntry> ToolSession::entriesNow(std::optional<domain::EntryID> after) const {
  if (after) {
    for (std::size_t index = 0; index < transcript_.size(); ++index) {
      if (domain::entryID(transcript_[index]) == *after) {
        return {transcript_.begin() + static_cast<std::ptrdiff_t>(index + 1), transcript_.end()};
      }
    }
  }
  auto entries = detachedTasks();
  entries.insert(entries.end(), transcript_.begin(), transcript_.end());
  return entries;
}

ToolSession::Transcript ToolSession::transcriptUpdatesNow(std::optional<domain::EntryID> after) {
  auto [stream, continuation] =
      Transcript::makeStream(concurrency::BufferingPolicy::bufferingNewest(limits_.subscriberQueueDepth));
  for (auto& entry : entriesNow(after)) (void)continuation.yield(std::move(entry));
  if (!domain::isLive(currentState_)) {
    continuation.finish();
    return std::move(stream);
  }
  const qv::Uuid key = qv::Uuid::random();
  std::weak_ptr<ToolSession> weak = weak_from_this();
  continuation.onTermination([weak, key](concurrency::StreamTermination) {
    if (auto session = weak.lock()) session->detachSubscriber(key);
  });
  subscribers_.emplace(key, continuation);
  return std::move(stream);
}

void ToolSession::finishSubscribers() {
  auto finishing = std::exchange(subscribers_, {});
  for (auto& [key, subscriber] : finishing) subscriber.finish();
}

}  // namespace qv::ai
