// A real tool's turn through the stream-JSON adapter and a pipe process.
#include "support/ToolTurn.h"

#include <chrono>
#include <fstream>

#include "AIService/ChannelProcess.h"
#include "AIService/StreamJSONAdapter.h"
#include "support/Harness.h"

namespace qv::test {

namespace Entry = domain::TranscriptEntryCase;
using concurrency::testing::runToEnd;

ToolTurn runStreamJSONTurn(const ToolTurnSetting& setting, const std::string& task,
                           const std::optional<ai::PermissionEndpoint>& permissions,
                           const std::optional<std::string>& resuming) {
  const auto workspace = domain::WorkspacePath::root(domain::WorkspaceID(Uuid::random()));
  const ai::ToolLocator locator{{setting.bin.string()}};
  const ai::StreamJSONAdapter claude(locator, domain::RiskAssessor::standard());
  const auto plan = claude.launchPlan(workspace, task, permissions, resuming);
  const auto executable = locator.locate(plan.executable);
  if (!executable) return {};
  auto environment = plan.environment;
  environment.insert({{"HOME", setting.home.string()},
                      {"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + setting.port},
                      {"ANTHROPIC_API_KEY", "sk-test-stub"}});
  asio::io_context context;
  auto launched = ai::ChannelProcess::launch(
      context.get_executor(),
      childprocess::ChildProcessPlan{*executable, plan.arguments, setting.work.string(), environment},
      domain::TerminalSessionID{Uuid::random()});
  if (!launched) return {};
  auto process = *launched;
  auto output = process->output();
  runToEnd(context, process->start());
  const auto startup = claude.startup(workspace, task, resuming);
  ai::ParserState state;
  state.adapter = startup.state;
  for (const auto& message : startup.messages) (void)runToEnd(context, process->send(message));

  ToolTurn turn;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!turn.end && std::chrono::steady_clock::now() < deadline) {
    auto chunk = runToEnd(context, output->next());
    if (!chunk) break;
    auto parsed = claude.parse(ai::OutputFragment{chunk->bytes, qv::Timestamp{}}, "", state);
    for (const auto& entry : parsed.entries) {
      if (const auto* message = std::get_if<Entry::assistantMessage>(&entry))
        turn.texts.push_back(message->text);
      if (const auto* call = std::get_if<Entry::toolCall>(&entry)) turn.toolCalls.push_back(call->summary);
    }
    turn.end = parsed.request;
  }
  runToEnd(context, process->stop());
  turn.key = claude.resumeKey(state);
  return turn;
}

std::filesystem::path writeStubScript(const std::filesystem::path& folder, const std::string& steps) {
  const auto script = folder / "script.json";
  std::ofstream(script) << R"({"anthropic":)" << steps << "}";
  return script;
}

}  // namespace qv::test
