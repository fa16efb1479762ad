// Starting an AI tool for a session: in a pseudo-terminal of the launcher's size, or over pipes, with the
// agent's environment less the variables of a surrounding AI tool's own session.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AIService/AIToolAdapter.h"
#include "AIService/ChannelProcess.h"
#include "AIService/ToolRunning.h"
#include "domain/Identifiers.h"
#include "domain/ResourceTerminal.h"
#include "domain/TerminalError.h"

namespace qv::terminal {
class PTYSession;
}

namespace qv::ai {

// Waits the span unless the token is stopped first; true when the whole span passed.
using ToolSleep = std::function<concurrency::Async<bool>(std::chrono::microseconds, concurrency::CancelToken)>;

// A tool in a pseudo-terminal of its own. The steps of an input are written `SessionInput::stepPause`
// apart; the stop sends SIGHUP to the tool's group and SIGKILL after the grace, then closes the terminal.
class ToolProcess final : public ToolRunning {
 public:
  ToolProcess(std::shared_ptr<terminal::PTYSession> session, ToolSleep sleep = {});

  pid_t processGroup() const override;
  concurrency::Async<bool> isRunning() override;
  concurrency::Async<void> start() override;
  concurrency::Async<std::expected<void, domain::TerminalError>> send(SessionInput input) override;
  std::shared_ptr<ToolOutput> output(std::optional<std::uint64_t> from) override;
  concurrency::Async<Outcome> stop(childprocess::ProcessTreeTerminator terminator) override;
  concurrency::Async<domain::TerminalSessionState> exitState() override;
  concurrency::Async<std::optional<std::string>> programTitle() override;
  using ToolRunning::output;
  using ToolRunning::stop;

  const std::shared_ptr<terminal::PTYSession>& session() const { return session_; }

 private:
  static concurrency::Async<bool> isRunningIn(std::shared_ptr<terminal::PTYSession> session);

  std::shared_ptr<terminal::PTYSession> session_;
  ToolSleep sleep_;
};

struct ToolLauncher {
  static constexpr domain::TerminalSize standardSize{80, 40};
  static constexpr std::int64_t scrollbackBytes = 2 * 1024 * 1024;

  domain::TerminalSize size = standardSize;
  // The pause between the steps of an input to a pseudo-terminal tool; a real sleep when empty.
  ToolSleep sleep;

  // A missing working folder fails with `ioFailure` 20, a tool that is not found with 2, one that may
  // not be executed with 13, for both channels alike; nothing is started then.
  std::expected<std::shared_ptr<ToolRunning>, domain::TerminalError> launch(
      const concurrency::Executor& executor, const ProcessLaunchPlan& plan, const std::string& folder,
      const domain::WorkspaceID& workspace, const std::string& workspaceName,
      const std::map<std::string, std::string>& environment) const;
  std::expected<std::shared_ptr<ChannelProcess>, domain::TerminalError> launchChannel(
      const concurrency::Executor& executor, const ProcessLaunchPlan& plan, const std::string& folder,
      const std::map<std::string, std::string>& environment) const;

  // PATH's non-empty folders followed by the locator's defaults; none when PATH gives no folder.
  static std::optional<std::vector<std::string>> searchPaths(const std::map<std::string, std::string>& environment);
  // The inherited environment without a surrounding AI tool's session variables, the plan's on top.
  static std::map<std::string, std::string> environmentFor(const ProcessLaunchPlan& plan,
                                                           const std::map<std::string, std::string>& environment);
};

}  // namespace qv::ai
