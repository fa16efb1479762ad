// The tool session's waiting states, bridged questions, replies and approval decisions, and the open
// approval that later record entries close.
#include <asio/this_coro.hpp>

#include "AIService/ToolSession.h"
#include "TerminalService/TypedEcho.h"
#include "core/Text.h"
#include "domain/PlainText.h"
#include "domain/ToolChrome.h"

namespace qv::ai {

using concurrency::Async;
namespace State = domain::AISessionStateCase;
namespace Entry = domain::TranscriptEntryCase;
namespace Request = domain::DetectedRequestCase;
namespace Wording = domain::SessionWordingCase;
namespace Action = domain::ProposedActionCase;
using Result = std::expected<void, domain::AIServiceError>;

namespace {

const std::set<std::string, std::less<>>& shellToolNames() {
  static const std::set<std::string, std::less<>> names{"Bash", "Shell", "shell", "bash", "run_shell_command",
                                                        "exec_command", "run_command"};
  return names;
}

const std::string stoppedNote = "The session has been stopped";
const std::string unreadableNote = "The product did not understand the tool\u2019s question";

// The code a failed write to the tool is reported with.
domain::AIServiceError writeFailure(const domain::TerminalError& error) {
  const auto* failure = std::get_if<domain::TerminalErrorCase::ioFailure>(&error);
  return domain::AIServiceErrorCase::launchFailed{domain::LaunchFailureReasonCase::systemError{failure ? failure->code : 0}};
}

domain::ApprovalRequest requestOf(const domain::DetectedApproval& approval, domain::ApprovalID id) {
  return domain::ApprovalRequest{std::move(id), approval.action, approval.description, approval.risk,
                                 approval.confidence, approval.origin};
}

}  // namespace

// Waiting states.

bool ToolSession::waitsForFirstTask() const {
  if (!awaitsFirstTask_ || humanTurns_ != 0) return false;
  for (const auto& entry : transcript_) {
    if (std::holds_alternative<Entry::userMessage>(entry) || std::holds_alternative<Entry::assistantMessage>(entry)) return false;
  }
  return true;
}

domain::AISessionPause ToolSession::pauseFor(const domain::SessionWording& prompt) const {
  using Pause = domain::AISessionPause;
  if (waitsForFirstTask()) return Pause::ready;
  if (quietRejoin_) return Pause::resumed;
  if (hasRecord_) {
    if (auto text = lastAssistantText()) return closingQuestion(*text) ? Pause::question : Pause::turnEnded;
  }
  const auto* words = std::get_if<Wording::tool>(&prompt);
  if (!words) return Pause::turnEnded;
  return closingQuestion(words->text) ? Pause::question : Pause::turnEnded;
}

std::optional<std::string> ToolSession::lastAssistantText() const {
  for (auto entry = transcript_.rbegin(); entry != transcript_.rend(); ++entry) {
    if (std::holds_alternative<Entry::userMessage>(*entry)) return std::nullopt;
    if (const auto* message = std::get_if<Entry::assistantMessage>(&*entry)) return message->text;
  }
  return std::nullopt;
}

std::optional<std::string> ToolSession::currentActivity() const {
  if (openRecordCall_) {
    const std::string summary = text::trimSpacesAndNewlines(openRecordCall_->summary);
    if (summary.empty()) return std::nullopt;
    if (shellToolNames().contains(openRecordCall_->name)) return summary;
    return openRecordCall_->name + " " + summary;
  }
  const domain::ToolBackgroundTask::Step* winner = nullptr;
  for (const auto& id : taskOrder_) {
    const auto* entry = std::get_if<Entry::backgroundTask>(&tasks_.at(id));
    if (!entry || entry->task.state() != domain::ToolBackgroundTask::State::running || entry->task.steps().empty()) continue;
    const auto& last = entry->task.steps().back();
    if (last.outcome) continue;
    if (!winner || last.at > winner->at) winner = &last;
  }
  if (!winner) return std::nullopt;
  std::string activity = text::trimSpacesAndNewlines(winner->text);
  if (activity.empty()) return std::nullopt;
  return activity;
}

domain::DetectedApproval ToolSession::labelApproval(domain::DetectedApproval approval,
                                                    const std::optional<std::string>& activity) const {
  if (!activity) return approval;
  const auto* other = std::get_if<Action::other>(&approval.action);
  if (!other) return approval;
  const std::string label = text::trimSpacesAndNewlines(other->label);
  if (!label.empty() && label != text::trimSpacesAndNewlines(approval.description)) return approval;
  return approval.withAction(Action::other{*activity});
}

void ToolSession::awaitUser(std::optional<domain::AISessionPause> pause, const TransitionCause& cause) {
  if (!lastSeenRequest_) {
    domain::SessionWording prompt = Wording::product{domain::ProductNoticeCase::toolAwaitsAnswer{}};
    std::optional<std::string> assistant = hasRecord_ ? lastAssistantText() : std::nullopt;
    if (assistant && !text::trimSpacesAndNewlines(*assistant).empty()) {
      prompt = Wording::tool{text::trimSpacesAndNewlines(*assistant)};
    } else if (auto line = domain::ToolChrome::lastContentLine(domain::PlainText::lines(parser_.tail))) {
      prompt = Wording::tool{*line};
    }
    const auto chosen = pause ? *pause : pauseFor(prompt);
    transition(State::awaitingInput{std::move(prompt)}, chosen, cause);
    return;
  }
  const auto request = *lastSeenRequest_;
  if (const auto* input = std::get_if<Request::input>(&request)) {
    const auto chosen = pause ? *pause : pauseFor(input->prompt);
    transition(State::awaitingInput{input->prompt}, chosen, cause);
    return;
  }
  const auto chosen = pause.value_or(domain::AISessionPause::question);
  if (const auto* choice = std::get_if<Request::choice>(&request)) {
    std::string options;
    for (const auto& option : choice->options) {
      if (!options.empty()) options += '\n';
      options += std::to_string(option.number) + ". " + option.text;
    }
    std::string text = choice->question.empty() ? options : choice->question + "\n" + options;
    transition(State::awaitingInput{Wording::tool{std::move(text)}}, chosen, cause);
    return;
  }
  const auto& detected = std::get<Request::approval>(request).request;
  const auto labelled = labelApproval(detected, currentActivity());
  auto candidate = requestOf(labelled, domain::ApprovalID{qv::Uuid::random()});
  if (openApproval_) {
    const auto& open = openApproval_->request;
    if (open.action == candidate.action && open.description == candidate.description) {
      pending_ = PendingApproval{open, labelled.replies};
      transition(State::awaitingApproval{open}, chosen, cause);
      return;
    }
    if (open.action == detected.action && open.description == detected.description) {
      auto updated = requestOf(labelled, open.id);
      auto held = std::find_if(transcript_.begin(), transcript_.end(),
                               [&](const auto& entry) { return domain::entryID(entry) == openApproval_->entry; });
      if (held != transcript_.end()) {
        if (updated != open) {
          *held = Entry::approval{openApproval_->entry, updated, std::nullopt, openApproval_->at};
          publish(*held);
          openApproval_->request = updated;
        }
        pending_ = PendingApproval{updated, labelled.replies};
        transition(State::awaitingApproval{updated}, chosen, cause);
        return;
      }
    }
  }
  const domain::EntryID entry{qv::Uuid::random()};
  const qv::Timestamp at = now();
  pending_ = PendingApproval{candidate, labelled.replies};
  appendNow({Entry::approval{entry, candidate, std::nullopt, at}});
  openApproval_ = OpenApproval{entry, candidate, at};
  transition(State::awaitingApproval{candidate}, chosen, cause);
}

void ToolSession::refreshReadyPause() {
  if (currentPause_ != domain::AISessionPause::ready || waitsForFirstTask()) return;
  const auto* input = std::get_if<State::awaitingInput>(&currentState_);
  if (!input) return;
  currentPause_ = pauseFor(input->prompt);
  // The state stays; only its pause is told again.
  announce(domain::AISessionEvent(id_, currentState_, currentPause_, lastScreenChangeAt_, humanTurns_));
}

void ToolSession::matchOpenApproval() {
  if (!openApproval_) return;
  const auto open = openApproval_->request;
  const auto* generic = std::get_if<Action::other>(&open.action);
  if (!generic || text::trimSpacesAndNewlines(generic->label) != text::trimSpacesAndNewlines(open.description)) return;
  const auto activity = currentActivity();
  const auto* seen = lastSeenRequest_ ? std::get_if<Request::approval>(&*lastSeenRequest_) : nullptr;
  if (!activity || !seen) return;
  const auto labelled = labelApproval(seen->request, activity);
  auto updated = requestOf(labelled, open.id);
  if (updated == open) return;
  auto held = std::find_if(transcript_.begin(), transcript_.end(),
                           [&](const auto& entry) { return domain::entryID(entry) == openApproval_->entry; });
  if (held == transcript_.end()) return;
  *held = Entry::approval{openApproval_->entry, updated, std::nullopt, openApproval_->at};
  publish(*held);
  openApproval_->request = updated;
  pending_ = PendingApproval{updated, labelled.replies};
  transition(State::awaitingApproval{updated}, domain::AISessionPause::question,
             TransitionCause::of(TransitionCause::Kind::recordNamedApproval));
}

// Bridged questions.

Async<std::optional<Bytes>> ToolSession::ask(Bytes question) {
  auto self = shared_from_this();
  auto body = [self, question = std::move(question)]() mutable -> Async<std::optional<Bytes>> {
    if (!domain::isLive(self->currentState_)) co_return std::nullopt;
    auto read = self->adapter_->decodeBridgedApproval(question);
    if (!read) co_return self->adapter_->encodeBridgedDecision(domain::ApprovalDecision::reject, unreadableNote, question);
    PendingApproval approval{requestOf(*read, domain::ApprovalID{qv::Uuid::random()}), read->replies};
    auto executor = co_await asio::this_coro::executor;
    auto park = [self, approval = std::move(approval), question](concurrency::Waiter<Bytes> waiter) mutable {
      self->enqueueBridged(std::move(approval), std::move(question), std::move(waiter));
    };
    Bytes answer = co_await concurrency::suspend<Bytes>(executor, std::move(park));
    co_return std::optional<Bytes>(std::move(answer));
  };
  return isolated(std::move(body));
}

void ToolSession::enqueueBridged(PendingApproval approval, Bytes question, concurrency::Waiter<Bytes> answer) {
  const bool first = bridged_.empty();
  bridged_.push_back(BridgedQuestion{approval, std::move(question), std::move(answer)});
  if (first) presentBridged(approval);
}

void ToolSession::presentBridged(const PendingApproval& approval) {
  pending_ = approval;
  appendNow({Entry::approval{domain::EntryID{qv::Uuid::random()}, approval.request, std::nullopt, now()}});
  transition(State::awaitingApproval{approval.request}, std::nullopt, TransitionCause::of(TransitionCause::Kind::bridgedQuestion));
}

bool ToolSession::answerBridged(domain::ApprovalDecision decision, const std::optional<std::string>& note) {
  if (bridged_.empty()) return false;
  if (!pending_ || pending_->request.id != bridged_.front().approval.request.id) return false;
  BridgedQuestion question = std::move(bridged_.front());
  bridged_.pop_front();
  question.answer.resume(adapter_->encodeBridgedDecision(decision, note, question.question));
  return true;
}

void ToolSession::rejectBridged(const std::string& note) {
  auto taken = std::exchange(bridged_, {});
  for (auto& question : taken) {
    question.answer.resume(adapter_->encodeBridgedDecision(domain::ApprovalDecision::reject, note, question.question));
  }
}

// Replies and decisions.

void ToolSession::noteAnswered() {
  ++outputGeneration_;
  if (idleTask_) idleTask_->cancel();
  idleTask_.reset();
  expectsToolReaction_ = true;
  answeredAt_ = now();
}

Async<Result> ToolSession::replyOnStrand(std::string text) {
  if (!domain::isAwaiting(currentState_)) co_return std::unexpected(domain::AIServiceErrorCase::sessionNotAwaitingInput{currentState_});
  quietRejoin_ = false;
  appendNow({Entry::userMessage{domain::EntryID{qv::Uuid::random()}, text, false, now()}});
  if (pending_) {
    const auto request = pending_->request;
    if (answerBridged(domain::ApprovalDecision::reject, text)) {
      recordDecision(domain::ApprovalDecision::reject, request);
      pending_.reset();
      lastSeenRequest_.reset();
      transition(State::working{}, std::nullopt, TransitionCause::of(TransitionCause::Kind::reply));
      if (!bridged_.empty()) presentBridged(bridged_.front().approval);
      co_return Result();
    }
  }
  SessionInput input = adapter_->encodeResponse(text, parser_);
  const auto sent = co_await typeMessage(text, std::move(input));
  if (!sent) co_return std::unexpected(writeFailure(sent.error()));
  pending_.reset();
  lastSeenRequest_.reset();
  transition(State::working{}, std::nullopt, TransitionCause::of(TransitionCause::Kind::reply));
  noteAnswered();
  co_return Result();
}

// A tool launched in a pseudo-terminal is typed the message's text first, and Return a step pause after
// it has drawn the text (or after `typedEchoWait`): a tool that reads Return together with the text, or
// right after it, takes the two as a paste and Return as a new line of it. A tool taken over from a
// terminal is given the message by that terminal.
Async<std::expected<void, domain::TerminalError>> ToolSession::typeMessage(std::string text, SessionInput input) {
  const bool launched = std::holds_alternative<domain::AISessionOriginCase::launched>(origin_);
  const auto typed = terminal::typedTail(text);
  if (!screen_ || !launched || input.then.empty() || typed.empty() || domain::ApprovalReplies::hasSteps(text)) {
    co_return co_await process_->sendMessage(std::move(text), std::move(input));
  }
  // The screen may show the same text already, from an earlier message.
  const auto shownBefore = terminal::typedCount(screen_->lines(), typed);
  const auto chunksBefore = chunksConsumed_;
  // What is awaited on is named first: g++ 12 destroys some temporaries of a co_await twice.
  SessionInput typedText{std::move(input.bytes), {}};
  const auto first = co_await process_->send(std::move(typedText));
  if (!first) co_return first;
  // Output read while the text was being written may show it already.
  if (chunksConsumed_ == chunksBefore || terminal::typedCount(screen_->lines(), typed) <= shownBefore) {
    TypedWait wait{typed, shownBefore, {}};
    co_await untilTyped(std::move(wait));
  }
  // Nothing written first: the keys follow a step pause from now.
  SessionInput keys{Bytes{}, std::move(input.then)};
  co_return co_await process_->send(std::move(keys));
}

Async<void> ToolSession::untilTyped(TypedWait wait) {
  const auto executor = co_await asio::this_coro::executor;
  // A message typed while another waits: the earlier one is submitted now rather than dropped.
  endTypedWait();
  std::weak_ptr<ToolSession> weak = weak_from_this();
  if (typedTask_) typedTask_->cancel();
  typedTask_ = concurrency::spawn(generalExecutor(), [weak, sleep = sleep_](concurrency::CancelToken token) -> Async<void> {
    const bool slept = co_await sleep(std::chrono::duration_cast<std::chrono::microseconds>(typedEchoWait), token);
    if (!slept || token.stop_requested()) co_return;
    if (auto session = weak.lock()) co_await session->onStrand(&ToolSession::endTypedWait);
  });
  auto park = [this, wait = std::move(wait)](concurrency::Waiter<void> waiter) mutable {
    wait.waiter = std::move(waiter);
    typedWait_.emplace(std::move(wait));
  };
  co_await concurrency::suspend<void>(executor, std::move(park));
  if (typedTask_) typedTask_->cancel();
}

void ToolSession::checkTyped() {
  if (typedWait_ && terminal::typedCount(screen_->lines(), typedWait_->typed) > typedWait_->shownBefore) endTypedWait();
}

void ToolSession::endTypedWait() {
  if (!typedWait_) return;
  auto waiter = std::move(typedWait_->waiter);
  typedWait_.reset();
  waiter.resume();
}

Async<Result> ToolSession::decideOnStrand(domain::ApprovalID approval, domain::ApprovalDecision decision,
                                          domain::DeviceClass device) {
  if (!pending_ || pending_->request.id != approval) {
    co_return std::unexpected(domain::AIServiceErrorCase::approvalNoLongerValid{approval});
  }
  quietRejoin_ = false;
  const PendingApproval deciding = *pending_;
  if (!domain::ApprovalPolicy::permits(decision, device, deciding.request.risk, deciding.request.confidence)) {
    co_return std::unexpected(domain::AIServiceErrorCase::approvalNotPermittedForDevice{domain::DeviceClass::fullClient});
  }
  if (!answerBridged(decision, std::nullopt)) {
    SessionInput input = adapter_->encodeDecision(decision, deciding, parser_);
    const auto sent = co_await process_->send(std::move(input));
    if (!sent) co_return std::unexpected(writeFailure(sent.error()));
  }
  recordDecision(decision, deciding.request);
  pending_.reset();
  lastSeenRequest_.reset();
  ++humanTurns_;
  transition(State::working{}, std::nullopt, TransitionCause::of(TransitionCause::Kind::decision));
  noteAnswered();
  if (!bridged_.empty()) presentBridged(bridged_.front().approval);
  co_return Result();
}

void ToolSession::recordDecision(domain::ApprovalDecision decision, const domain::ApprovalRequest& request) {
  if (openApproval_ && openApproval_->request.id == request.id) openApproval_.reset();
  for (auto& entry : transcript_) {
    auto* held = std::get_if<Entry::approval>(&entry);
    if (!held || held->request.id != request.id) continue;
    entry = Entry::approval{held->id, request, decision, held->at};
    publish(entry);
    return;
  }
}

void ToolSession::resolveOpenApproval(bool rejected) {
  if (!openApproval_) return;
  const auto request = openApproval_->request;
  openApproval_.reset();
  recordDecision(rejected ? domain::ApprovalDecision::reject : domain::ApprovalDecision::approve, request);
}

void ToolSession::closeOpenApprovalAfter(domain::TranscriptEntry entry) {
  if (!openApproval_ || domain::entryTime(entry) < openApproval_->at) return;
  if (std::holds_alternative<Entry::assistantMessage>(entry) || std::holds_alternative<Entry::toolCall>(entry) ||
      std::holds_alternative<Entry::fileChange>(entry)) {
    resolveOpenApproval(false);
  } else if (const auto* output = std::get_if<Entry::toolOutput>(&entry)) {
    const std::string lowered = text::lower(output->text);
    const bool refused = lowered.find("doesn't want to proceed") != std::string::npos ||
                         lowered.find("user rejected tool use") != std::string::npos ||
                         lowered.find("was rejected") != std::string::npos;
    resolveOpenApproval(refused);
  }
}

void ToolSession::closeOpenApprovalByTaskNow(domain::TranscriptEntry entry) {
  const auto* task = std::get_if<Entry::backgroundTask>(&entry);
  if (!openApproval_ || !task) return;
  using Step = domain::ToolBackgroundTask::Step;
  std::vector<Step> earlier;
  for (const auto& held : transcript_) {
    const auto* known = std::get_if<Entry::backgroundTask>(&held);
    if (known && known->id == task->id) {
      earlier = known->task.steps();
      break;
    }
  }
  std::vector<const Step*> finished;
  for (const auto& step : task->task.steps()) {
    if (!step.outcome) continue;
    const bool seen = std::any_of(earlier.begin(), earlier.end(), [&](const Step& old) {
      return old.outcome && old.text == step.text && old.at == step.at;
    });
    if (!seen) finished.push_back(&step);
  }
  if (finished.empty()) return;
  const Step* deciding = finished.back();
  if (const auto* command = std::get_if<Action::runCommand>(&openApproval_->request.action)) {
    const std::string wanted = text::trimSpaces(command->command);
    for (auto step = finished.rbegin(); step != finished.rend(); ++step) {
      if (text::trimSpaces((*step)->text) == wanted) {
        deciding = *step;
        break;
      }
    }
  }
  resolveOpenApproval(deciding->outcome == Step::Outcome::rejected);
}

}  // namespace qv::ai
