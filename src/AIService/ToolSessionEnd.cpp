// How a tool session ends: stopped by the user, within a time limit, or by the end of its tool's process.
#include "AIService/ToolSession.h"

namespace qv::ai {

using concurrency::Async;
namespace State = domain::AISessionStateCase;
namespace Process = domain::TerminalSessionStateCase;
using Result = std::expected<void, domain::AIServiceError>;

namespace {

const std::string stoppedSessionNote = "The session has been stopped";

domain::AISessionState finalState(const domain::TerminalSessionState& process) {
  if (const auto* exited = std::get_if<Process::exited>(&process)) {
    if (exited->status == 0) return State::finished{};
    return State::failed{domain::SessionWordingCase::product{domain::ProductNoticeCase::exitCode{exited->status}}};
  }
  if (std::holds_alternative<Process::terminated>(process)) return State::stopped{};
  return State::finished{};
}

}  // namespace

Async<void> ToolSession::sendStopInputs() {
  for (auto& input : adapter_->shutdown(parser_)) (void)co_await process_->send(std::move(input));
}

void ToolSession::cancelTasks(bool pumpToo) {
  if (pumpToo && pumpTask_) pumpTask_->cancel();
  if (idleTask_) idleTask_->cancel();
  if (screenReadTask_) screenReadTask_->cancel();
  // A message typed meanwhile gets its Return now.
  endTypedWait();
}

void ToolSession::endAsStopped() {
  rejectBridged(stoppedSessionNote);
  cancelTasks(true);
  transition(State::stopped{}, std::nullopt, TransitionCause::of(TransitionCause::Kind::stopped));
  finishSubscribers();
}

Async<Result> ToolSession::stopOnStrand() {
  if (!domain::isLive(currentState_)) co_return Result();
  // The pump stays: should the tool outlast the stop (a tool taken over from a terminal is never
  // killed), the session goes on reading it. An end of its output meanwhile waits for the outcome.
  ++stopsUnderWay_;
  co_await sendStopInputs();
  cancelTasks(false);
  const auto outcome = co_await process_->stop(terminator_);
  --stopsUnderWay_;
  if (outcome == Outcome::stillRunning) {
    co_await resumeAfterFailedStop();
    co_return std::unexpected(domain::AIServiceErrorCase::toolDidNotStop{});
  }
  endAsStopped();
  co_return Result();
}

Async<bool> ToolSession::stopWithinOnStrand(std::chrono::milliseconds within) {
  if (!domain::isLive(currentState_)) co_return true;
  ++stopsUnderWay_;
  co_await sendStopInputs();
  const bool ended = co_await process_->exit(within);
  --stopsUnderWay_;
  if (!ended) {
    co_await resumeAfterFailedStop();
    co_return false;
  }
  endAsStopped();
  co_return true;
}

Async<void> ToolSession::resumeAfterFailedStop() {
  if (stopsUnderWay_ > 0) co_return;
  if (std::exchange(outputEndedWhileStopping_, false)) {
    co_await pumpEnded();
  } else if (domain::isLive(currentState_)) {
    scheduleIdleCheck();
  }
}

Async<void> ToolSession::processEndedOnStrand() {
  rejectBridged(stoppedSessionNote);
  if (!domain::isLive(currentState_)) co_return;
  const auto process = co_await process_->exitState();
  transition(finalState(process), std::nullopt, TransitionCause::of(TransitionCause::Kind::processEnded));
  cancelTasks(false);
  if (!domain::isLive(currentState_)) finishSubscribers();
}

Async<bool> ToolSession::checkTerminalToolEndedOnStrand() {
  if (std::holds_alternative<domain::AISessionOriginCase::launched>(origin_)) co_return false;
  if (!domain::isLive(currentState_) || std::holds_alternative<State::starting>(currentState_)) co_return false;
  const bool running = co_await process_->isRunning();
  if (running) co_return false;
  const bool handedOff = co_await process_->isHandedOff();
  if (handedOff) co_return false;
  if (!domain::isLive(currentState_)) co_return false;
  if (pumpTask_) pumpTask_->cancel();
  co_await processEndedOnStrand();
  co_return true;
}

}  // namespace qv::ai
