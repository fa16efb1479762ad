// The tool session's start, its output pump and the handling of one output chunk, the paced screen
// reads, the screen size check, the silence watch and the title.
#include "AIService/SessionTitle.h"
#include "AIService/ToolSession.h"

namespace qv::ai {

using concurrency::Async;
namespace State = domain::AISessionStateCase;

namespace {

constexpr std::chrono::milliseconds sizeCheckInterval{250};

std::chrono::microseconds delayUntil(qv::Timestamp deadline, qv::Timestamp now) {
  return std::max(std::chrono::microseconds(0), std::chrono::duration_cast<std::chrono::microseconds>(deadline - now));
}

}  // namespace

Async<void> ToolSession::startOnStrand() {
  if (!std::holds_alternative<State::starting>(currentState_)) co_return;
  co_await checkScreenSize(now());
  auto output = process_->output();
  co_await process_->start();
  transition(State::working{}, std::nullopt, TransitionCause::of(TransitionCause::Kind::launched));
  std::weak_ptr<ToolSession> weak = weak_from_this();
  pumpTask_ = concurrency::spawn(strand(), [weak, output](concurrency::CancelToken token) -> Async<void> {
    co_await pump(weak, output, std::move(token));
  });
  for (const auto& message : startup_.messages) (void)co_await process_->send(message);
  if (startup_.request) {
    lastSeenRequest_ = startup_.request;
    awaitUser(domain::AISessionPause::resumed, TransitionCause::of(TransitionCause::Kind::resumedConversation));
  }
  scheduleIdleCheck();
}

Async<void> ToolSession::pump(std::weak_ptr<ToolSession> weak, std::shared_ptr<ToolOutput> output,
                              concurrency::CancelToken token) {
  if (weak.expired()) co_return;
  while (!token.stop_requested()) {
    auto chunk = co_await output->next(token);
    if (!chunk) break;
    auto session = weak.lock();
    if (!session) co_return;
    co_await session->onStrand(&ToolSession::consume, std::move(chunk->bytes));
  }
  if (auto session = weak.lock()) co_await session->onStrand(&ToolSession::pumpEnded);
}

Async<void> ToolSession::pumpEnded() {
  if (stopsUnderWay_ > 0) {
    outputEndedWhileStopping_ = true;
    co_return;
  }
  const bool handedOff = co_await process_->isHandedOff();
  if (handedOff) {
    if (idleTask_) idleTask_->cancel();
    log("session %{public}s: the terminal is handed to the session holder, the tool keeps running", {});
    co_return;
  }
  co_await processEndedOnStrand();
}

Async<void> ToolSession::consume(Bytes bytes) {
  const qv::Timestamp at = now();
  OutputFragment fragment{std::move(bytes), at};
  co_await checkScreenSize(at);
  std::optional<SessionScreen::ScreenChange> change;
  bool changed = true;
  ++chunksConsumed_;
  if (screen_) {
    screen_->feed(std::span<const std::uint8_t>(fragment.bytes.data));
    checkTyped();
    if (screenReads_.readsNow(at, fragment.bytes.size())) {
      screenReads_.unread = false;
      change = screen_->settledChange();
      changed = change.has_value();
    } else {
      // Read later, with whatever follows: until then the chunk counts as no change.
      changed = false;
      if (!std::exchange(screenReads_.unread, true)) scheduleScreenRead();
    }
  }
  // Unread output is parsed against the screen as last read: its request is not taken.
  ParsedOutput parsed = adapter_->parse(fragment, screen_ ? std::string_view(screen_->text()) : std::string_view(), parser_);
  lastOutputAt_ = at;
  if (transcriptSource_ == TranscriptSource::output && !parsed.entries.empty()) appendNow(std::move(parsed.entries));
  for (const auto& reply : parsed.replies) (void)co_await process_->send(reply);
  if (!changed) co_return;
  noteScreenChange(change, std::move(parsed.request), at);
}

void ToolSession::noteScreenChange(std::optional<SessionScreen::ScreenChange> change,
                                   std::optional<domain::DetectedRequest> request, qv::Timestamp at) {
  lastScreenChangeAt_ = at;
  ++outputGeneration_;
  expectsToolReaction_ = false;
  auto before = std::exchange(lastSeenRequest_, std::move(request));
  if (domain::isAwaiting(currentState_) && before != lastSeenRequest_ && bridged_.empty()) {
    pending_.reset();
    transition(State::working{}, std::nullopt,
               TransitionCause::screenChanged(change, resizedSinceChange_, requestKind(before), requestKind(lastSeenRequest_)));
  }
  resizedSinceChange_ = false;
  if (channel_ == ToolChannel::pipes) {
    if (lastSeenRequest_ && !domain::isAwaiting(currentState_)) {
      awaitUser(std::nullopt, TransitionCause::of(TransitionCause::Kind::protocolRequest));
    }
  } else {
    scheduleIdleCheck();
  }
}

bool ToolSession::ScreenReads::readsNow(qv::Timestamp at, std::size_t bytes) {
  windowBytes += static_cast<std::int64_t>(bytes);
  if (windowStart && at >= *windowStart && at < *windowStart + window) return windowBytes <= freeBytes;
  // The first chunk of a window is always read.
  windowStart = at;
  windowBytes = static_cast<std::int64_t>(bytes);
  return true;
}

void ToolSession::scheduleScreenRead() {
  if (screenReadTask_) screenReadTask_->cancel();
  const auto delay = delayUntil(*screenReads_.windowStart + ScreenReads::window, now());
  std::weak_ptr<ToolSession> weak = weak_from_this();
  screenReadTask_ = concurrency::spawn(generalExecutor(), [weak, delay, sleep = sleep_](concurrency::CancelToken token) -> Async<void> {
    const bool slept = co_await sleep(delay, token);
    if (!slept || token.stop_requested()) co_return;
    auto session = weak.lock();
    if (!session) co_return;
    co_await session->onStrand(&ToolSession::readUnreadScreen);
  });
}

void ToolSession::readUnreadScreen() {
  if (!screen_ || !std::exchange(screenReads_.unread, false) || !domain::isLive(currentState_)) return;
  auto change = screen_->settledChange();
  if (!change) return;
  // The screen is read without new output: the adapter reads it for requests from an empty fragment.
  const qv::Timestamp at = lastOutputAt_.value_or(now());
  ParsedOutput parsed = adapter_->parse(OutputFragment{Bytes{}, at}, screen_->text(), parser_);
  noteScreenChange(change, std::move(parsed.request), at);
}

Async<void> ToolSession::checkScreenSize(qv::Timestamp at) {
  if (!screen_) co_return;
  if (screenSizeCheckedAt_ && at < *screenSizeCheckedAt_ + sizeCheckInterval) co_return;
  screenSizeCheckedAt_ = at;
  const auto size = co_await process_->screenSize();
  if (!size || !screen_) co_return;
  if (size->columns != screen_->columns() || size->rows != screen_->rows()) {
    screen_->resize(size->columns, size->rows);
    resizedSinceChange_ = true;
  }
}

void ToolSession::scheduleIdleCheck() {
  if (channel_ == ToolChannel::pipes) return;
  if (idleTask_) idleTask_->cancel();
  const std::int64_t generation = outputGeneration_;
  const auto threshold = lastSeenRequest_ ? idle_.recognizedThreshold : idle_.threshold;
  const auto delay = delayUntil(lastScreenChangeAt_.value_or(startedAt_) + threshold, now());
  std::weak_ptr<ToolSession> weak = weak_from_this();
  idleTask_ = concurrency::spawn(generalExecutor(), [weak, delay, generation, sleep = sleep_](concurrency::CancelToken token) -> Async<void> {
    const bool slept = co_await sleep(delay, token);
    if (!slept || token.stop_requested()) co_return;
    auto session = weak.lock();
    if (!session) co_return;
    co_await session->onStrand(&ToolSession::idleCheck, generation);
  });
}

bool ToolSession::idleCheckStillValid(std::int64_t generation) const {
  return generation == outputGeneration_ && domain::isLive(currentState_) && !expectsToolReaction_;
}

Async<void> ToolSession::idleCheck(std::int64_t generation) {
  // Output fed since the last read may have changed the screen after this check was scheduled.
  readUnreadScreen();
  if (!idleCheckStillValid(generation)) co_return;
  const bool running = co_await process_->isRunning();
  std::optional<qv::Timestamp> typedAt;
  if (!hasRecord_) typedAt = co_await process_->lastInputAt();
  if (!idleCheckStillValid(generation)) co_return;
  const bool recognized = lastSeenRequest_.has_value();
  const auto verdict = idle_.verdict(lastScreenChangeAt_, startedAt_, now(), running, recognized);
  if (verdict == domain::IdleDetector::Verdict::ended) {
    co_await checkTerminalToolEndedOnStrand();
    co_return;
  }
  if (verdict != domain::IdleDetector::Verdict::waiting) co_return;
  if (!std::holds_alternative<State::starting>(currentState_) && !std::holds_alternative<State::working>(currentState_)) {
    co_return;
  }
  if (hasRecord_ && recordToolCallOpen_ && !lastSeenRequest_) {
    log("session %{public}s: silence ignored, state %{public}s, turn %{public}s, a tool call in the conversation "
        "record has no result yet",
        {std::string(stateName(currentState_)), std::to_string(humanTurns_)});
    co_return;
  }
  if (typedAt && pausedAt_ && *typedAt > *pausedAt_) ++humanTurns_;
  awaitUser(std::nullopt, TransitionCause::silence(recognized));
}

Async<std::string> ToolSession::refreshTitleOnStrand() {
  if (auto reported = co_await process_->programTitle()) {
    if (auto derived = SessionTitle::fromTerminalTitle(*reported, tool_)) title_ = std::move(*derived);
  }
  co_return title_;
}

}  // namespace qv::ai
