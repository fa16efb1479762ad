// Adopted terminal tools: input guarded by the foreground group, output relayed from the terminal,
// interrupts instead of kills.
#include "AIService/AdoptedTool.h"

#include <signal.h>

#include "AIService/detail/TerminalToolOutput.h"
#include "Concurrency/Sleep.h"
#include "TerminalService/PTYSession.h"
#include "platform/posix/SystemCalls.h"

namespace qv::ai {

using concurrency::Async;
using TerminalResult = std::expected<void, domain::TerminalError>;

namespace {

Async<bool> groupHoldsForeground(std::shared_ptr<terminal::PTYSession> session, pid_t group) {
  const auto state = co_await session->state();
  if (!std::holds_alternative<domain::TerminalSessionStateCase::running>(state)) co_return false;
  const auto foreground = co_await session->foregroundGroup();
  co_return foreground == group;
}

}  // namespace

AdoptedTool::AdoptedTool(domain::TerminalSessionID terminal, domain::WorkspaceID workspace, std::string title,
                         std::vector<std::string> command, qv::Timestamp startedAt,
                         std::shared_ptr<ToolRunning> process, std::optional<std::int32_t> processID,
                         std::optional<domain::AISessionID> previousSession, bool isRecovered)
    : terminal(std::move(terminal)),
      workspace(std::move(workspace)),
      title(std::move(title)),
      command(std::move(command)),
      startedAt(startedAt),
      process(std::move(process)),
      processID(processID),
      previousSession(std::move(previousSession)),
      isRecovered(isRecovered || this->previousSession.has_value()) {}

AdoptableToolSource::~AdoptableToolSource() = default;

Async<void> AdoptableToolSource::link(domain::AISessionID, std::int32_t, domain::TerminalSessionID) {
  co_return;
}

TerminalSessionOpening::~TerminalSessionOpening() = default;

Async<bool> TerminalSessionOpening::submit(std::string, domain::TerminalSessionID) {
  co_return false;
}

AdoptedToolProcess::AdoptedToolProcess(std::shared_ptr<terminal::PTYSession> session, pid_t processGroup)
    : session_(std::move(session)), processGroup_(processGroup) {}

Async<bool> AdoptedToolProcess::isRunning() {
  return groupHoldsForeground(session_, processGroup_);
}

Async<void> AdoptedToolProcess::start() {
  co_return;
}

Async<TerminalResult> AdoptedToolProcess::send(SessionInput input) {
  auto session = session_;
  const pid_t group = processGroup_;
  QV_CO_TRY_VOID(co_await session->writeTo(group, std::move(input.bytes)));
  for (auto& step : input.then) {
    co_await concurrency::sleepFor(SessionInput::stepPause, {});
    QV_CO_TRY_VOID(co_await session->writeTo(group, std::move(step)));
  }
  co_return TerminalResult();
}

std::shared_ptr<ToolOutput> AdoptedToolProcess::output(std::optional<std::uint64_t> from) {
  return std::make_shared<detail::TerminalToolOutput>(session_, from);
}

std::optional<int> AdoptedToolProcess::interruptFor(int requested) {
  if (requested == SIGINT || requested == SIGTERM) return SIGINT;
  return std::nullopt;
}

Async<Outcome> AdoptedToolProcess::stop(childprocess::ProcessTreeTerminator terminator) {
  auto session = session_;
  const pid_t group = processGroup_;
  auto alive = [session, group] { return groupHoldsForeground(session, group); };
  auto send = [group](int requested) {
    if (auto signal = interruptFor(requested)) (void)platform::posix::killpg(group, *signal);
  };
  const auto outcome = co_await terminator.terminate(SIGINT, std::move(alive), std::move(send));
  // The SIGKILL that follows the grace is refused: the tool may well still run.
  if (outcome != Outcome::killed) co_return outcome;
  const bool running = co_await groupHoldsForeground(session, group);
  co_return running ? Outcome::stillRunning : Outcome::terminated;
}

Async<domain::TerminalSessionState> AdoptedToolProcess::exitState() {
  auto session = session_;
  const auto state = co_await session->state();
  if (!std::holds_alternative<domain::TerminalSessionStateCase::running>(state)) co_return state;
  const auto foreground = co_await session->foregroundGroup();
  if (foreground == processGroup_) co_return state;
  co_return domain::TerminalSessionStateCase::terminated{domain::TerminationReason::closedByUser};
}

Async<std::optional<domain::TerminalSize>> AdoptedToolProcess::screenSize() {
  auto session = session_;
  co_return co_await session->size();
}

Async<std::optional<qv::Timestamp>> AdoptedToolProcess::lastInputAt() {
  auto session = session_;
  co_return co_await session->lastActivityAt();
}

Async<TerminalResult> AdoptedToolProcess::sendMessage(std::string text, SessionInput) {
  auto session = session_;
  // Return waits until the tool has drawn the text: a stalled tool reading both at once would take it
  // for a new line of a paste.
  const auto submitted = co_await session->submitTo(processGroup_, std::move(text), qv::Uuid::random(), true);
  if (!submitted) co_return std::unexpected(submitted.error());
  co_return TerminalResult();
}

Async<std::optional<terminal::TypedInput>> AdoptedToolProcess::typedInput() {
  auto session = session_;
  co_return co_await session->typedInput();
}

Async<bool> AdoptedToolProcess::isHandedOff() {
  auto session = session_;
  co_return co_await session->isHandedOff();
}

Async<std::optional<std::string>> AdoptedToolProcess::programTitle() {
  auto session = session_;
  co_return co_await session->reportedTitle();
}

Async<bool> AdoptedToolProcess::exit(std::chrono::milliseconds waiting) {
  auto session = session_;
  const pid_t group = processGroup_;
  if (!co_await groupHoldsForeground(session, group)) co_return true;
  if (group <= 0 || !platform::posix::killpg(group, SIGTERM)) co_return !co_await groupHoldsForeground(session, group);
  const auto deadline = std::chrono::steady_clock::now() + waiting;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!co_await groupHoldsForeground(session, group)) co_return true;
    co_await concurrency::sleepFor(std::chrono::milliseconds(50), {});
  }
  co_return !co_await groupHoldsForeground(session, group);
}

}  // namespace qv::ai
