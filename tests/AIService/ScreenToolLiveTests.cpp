// The screen adapter and a profile-driven adapter reading a real pinned interactive tool on a
// pseudo-terminal against the model stub: the task typed in, the reply read off the output, an approval
// found on the rendered screen and answered by its reply: the command runs once allowed, and not at all
// once refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <nlohmann/json.hpp>

#include "../support/ContextThreads.h"
#include "../support/PinnedAITools.h"
#include "../support/ScriptPeer.h"
#include "../support/TemporaryFolder.h"
#include "AIService/AdoptedTool.h"
#include "AIService/KnownTool.h"
#include "AIService/ProfileDrivenAdapter.h"
#include "AIService/ToolCatalog.h"
#include "InteractiveTools.h"
#include "TerminalService/KeyframeScreen.h"
#include "TerminalService/PTYSession.h"
#include "ToolScreens.h"
#include "support/Awaiting.h"
#include "support/Harness.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
namespace Request = domain::DetectedRequestCase;
using test::InteractiveTool;
using test::qwen;
using test::gemini;
using test::grok;
using concurrency::Async;

constexpr domain::TerminalSize screenSize{80, 40};

class ScreenToolLive : public ::testing::TestWithParam<InteractiveTool> {
 protected:
  void SetUp() override {
    if (auto refused = test::realToolRunRefused()) GTEST_SKIP() << *refused;
    bin = *test::pinnedAIToolsBin();
    fs::create_directories(work);
    fs::create_directories(home);
    if (GetParam().settingsFile.empty()) return;
    const auto settings = home / GetParam().settingsFile;
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << GetParam().settings;
  }
  void TearDown() override {
    if (session) await(session->close());
    if (pending.valid()) {
      reading.request_stop();
      (void)pending.get();
    }
  }

  template <class T>
  T await(Async<T> operation) {
    return qv::testing::awaitOn(threads.context().get_executor(), std::move(operation));
  }

  // Starts the stub with these steps and the tool on a new terminal, without a task.
  void start(const nlohmann::json& steps) {
    const auto& tool = GetParam();
    const nlohmann::json script = {{tool.api, steps}};
    const auto scriptFile = temporary.path() / "script.json";
    std::ofstream(scriptFile) << script.dump();
    stub = std::make_unique<test::ScriptPeer>(test::testSourceFolder() / "tests/support/model_stub.py",
                                              std::vector<std::string>{"0", scriptFile.string(), log.string()});
    const auto port = stub->greeting().substr(stub->greeting().find(' ') + 1);
    terminal::PTYConfiguration configuration;
    configuration.executable = (bin / tool.executable).string();
    configuration.arguments = {tool.executable};
    configuration.environment = {{"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"},
                                 {"TERM", "xterm-256color"},
                                 {"HOME", home.string()},
                                 // Some tools leave reports in the temporary folder.
                                 {"TMPDIR", temporary.path().string()}};
    for (const auto& [name, value] : tool.environment(port)) configuration.environment[name] = value;
    configuration.workingDirectory = work.string();
    configuration.size = screenSize;
    configuration.scrollbackBytes = 1 << 20;
    auto started = terminal::PTYSession::start(
        threads.context().get_executor(), domain::TerminalSessionID{Uuid::random()},
        domain::WorkspaceID{Uuid::random()}, "workspace", configuration,
        [] { return qv::SystemClock::shared().now(); });
    ASSERT_TRUE(started.has_value());
    session = *started;
    await(session->begin([](domain::TerminalSessionID, domain::TerminalSessionState) -> Async<void> { co_return; }));
    process = std::make_shared<AdoptedToolProcess>(session, session->processID());
    output = process->output(std::nullopt);
  }

  // Types an input into the terminal as a person does: each step the input's pause after the tool shows
  // the text typed before it. A tool stalled for longer than the pause (a loaded machine) would otherwise
  // read the text and the Return after it at once, and take a Return that follows text that closely as a
  // new line in its prompt rather than the message sent. The tool runs as the terminal's first process,
  // where an adopted tool's writes would refuse it as the shell.
  void type(const SessionInput& input) {
    ASSERT_TRUE(await(session->write(input.bytes)));
    // A key (Return, an arrow) is not shown as itself: only text is waited for.
    const auto isText = [](std::string_view piece) {
      return !piece.empty() && std::ranges::none_of(piece, [](unsigned char c) { return c < ' ' || c == 0x7f; });
    };
    auto typed = input.bytes.asText();
    for (const auto& step : input.then) {
      if (isText(typed)) {
        ASSERT_TRUE(waitUntil([&](const auto&, const std::string& text) { return text.contains(typed); }))
            << "never shown: " << typed << "\n" << shown;
      }
      std::this_thread::sleep_for(SessionInput::stepPause);
      ASSERT_TRUE(await(session->write(step)));
      typed = step.asText();
    }
  }

  // Reads the tool until `wanted` holds for the adapter's last request or the screen (at most 90 s); with
  // `quiet`, until the tool then writes nothing for that long. A read still waiting then is kept for the
  // next call: cancelling it would end the output.
  bool waitUntil(const std::function<bool(const std::optional<domain::DetectedRequest>&, const std::string&)>& wanted,
                 std::optional<std::chrono::milliseconds> quiet = std::nullopt) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool held = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!pending.valid()) {
        reading = std::stop_source();
        pending = asio::co_spawn(threads.context(), output->next(reading.get_token()), asio::use_future);
      }
      const auto until = held ? std::min(deadline, std::chrono::steady_clock::now() + *quiet) : deadline;
      if (pending.wait_until(until) != std::future_status::ready) {
        if (held) return true;
        reading.request_stop();
        (void)pending.get();
        return false;
      }
      auto chunk = pending.get();
      if (!chunk) return false;
      screen.feed(chunk->bytes.data);
      shown = test::screenText(screen);
      auto parsed = adapter->parse(OutputFragment{chunk->bytes, qv::Timestamp{}}, shown, state);
      for (const auto& entry : parsed.entries)
        if (const auto* block = std::get_if<domain::TranscriptEntryCase::toolOutput>(&entry))
          printed += block->text + "\n";
      request = parsed.request;
      held = wanted(request, shown);
      if (held && !quiet) return true;
    }
    return false;
  }

  // The tool shows its empty prompt and its hints, and no longer says it is starting.
  bool isReady() const {
    const auto showing = [&](const std::string& text) { return shown.find(text) != std::string::npos; };
    return std::ranges::all_of(GetParam().ready, showing) && std::ranges::none_of(GetParam().starting, showing);
  }

  // Types the task once the tool is ready and answers the command on the screen (once `asked` holds for
  // the adapter's approval) by its reply for `decision`. An approved command runs and the model's last text
  // follows; a rejected one leaves the question and the tool draws nothing more for two seconds, by which
  // time a command the answer had let run would have made its file.
  void answer(domain::ApprovalDecision decision, const std::function<bool(const domain::DetectedApproval&)>& asked) {
    const auto made = work / "made";
    start({test::touchStep(GetParam().shellTool, made), {{"text", "Finished."}}});
    if (HasFatalFailure()) return;
    // Ready once it shows its empty prompt and has stopped drawing: a tool may draw its prompt while it
    // still starts, and a Return typed then is lost.
    ASSERT_TRUE(waitUntil([&](const auto&, const auto&) { return isReady(); }, std::chrono::milliseconds(2000)))
        << shown;
    // The message as the adapter types it: the text, then Return on its own a step later.
    type(adapter->encodeResponse("make the file", state));
    if (HasFatalFailure()) return;

    // The approval as this adapter describes it, once the tool takes its answer: the tool says so, or
    // (where it does not) its question is whole and it has stopped drawing.
    const auto& answerable = GetParam().answerable;
    ASSERT_TRUE(waitUntil(
        [&](const auto& found, const std::string& text) {
          const auto* approval = found ? std::get_if<Request::approval>(&*found) : nullptr;
          return approval && asked(approval->request) && text.find(answerable) != std::string::npos;
        },
        GetParam().drawsWhileAsking ? std::nullopt : std::optional(std::chrono::milliseconds(1000))))
        << shown;
    const auto approval = std::get<Request::approval>(*request).request;
    EXPECT_FALSE(fs::exists(made));
    type(adapter->encodeDecision(decision, PendingApproval{{}, approval.replies}, state));
    if (decision == domain::ApprovalDecision::reject) {
      ASSERT_TRUE(waitUntil([&](const auto&, const std::string& text) { return text.find(answerable) == std::string::npos; },
                            std::chrono::milliseconds(2000)))
          << shown;
      EXPECT_FALSE(fs::exists(made)) << shown;
      return;
    }
    ASSERT_TRUE(waitUntil([](const auto&, const std::string& text) {
      return text.find("Finished.") != std::string::npos;
    })) << shown;
    EXPECT_TRUE(fs::exists(made));
    EXPECT_NE(printed.find("Running it."), std::string::npos) << printed;
  }

  test::TemporaryFolder temporary;
  const fs::path home = temporary.path() / "home";
  const fs::path work = temporary.path() / "work";
  const fs::path log = temporary.path() / "requests.log";
  fs::path bin;
  testing::ContextThreads threads{2};
  std::unique_ptr<test::ScriptPeer> stub;
  std::shared_ptr<terminal::PTYSession> session;
  std::shared_ptr<AdoptedToolProcess> process;
  std::shared_ptr<ToolOutput> output;
  std::stop_source reading;
  std::future<std::optional<domain::TerminalOutputChunk>> pending;
  std::shared_ptr<AIToolAdapter> adapter;
  terminal::KeyframeScreen screen{screenSize.columns, screenSize.rows};
  ParserState state;
  std::optional<domain::DetectedRequest> request;
  std::string shown;
  std::string printed;
};

bool proposesTheCommand(const domain::DetectedApproval& approval, const fs::path& made) {
  const auto* command = std::get_if<domain::ProposedActionCase::runCommand>(&approval.action);
  return command && command->command == "touch " + made.string();
}

TEST_P(ScreenToolLive, TheScreenReaderFindsTheToolsApproval) {
  adapter = ToolCatalog::knownToolAdapter(
      *std::ranges::find(builtInKnownTools(), GetParam().executable, &KnownTool::id), ToolLocator{{}}, {});
  answer(domain::ApprovalDecision::approve,
         [this](const domain::DetectedApproval& approval) { return proposesTheCommand(approval, work / "made"); });
}

// The reply that rejects runs nothing, whichever keys the tool's question takes.
TEST_P(ScreenToolLive, TheScreenReadersRejectionRunsNothing) {
  adapter = ToolCatalog::knownToolAdapter(
      *std::ranges::find(builtInKnownTools(), GetParam().executable, &KnownTool::id), ToolLocator{{}}, {});
  answer(domain::ApprovalDecision::reject,
         [this](const domain::DetectedApproval& approval) { return proposesTheCommand(approval, work / "made"); });
}

TEST_P(ScreenToolLive, AProfileWrittenForTheToolFindsItsApproval) {
  if (GetParam().profile.empty()) GTEST_SKIP() << "no profile written for " << GetParam().executable;
  auto profile = ToolProfile::read(GetParam().profile);
  ASSERT_TRUE(profile) << profile.error();
  adapter = std::make_shared<ProfileDrivenAdapter>(*profile, ToolLocator{{}}, domain::RiskAssessor::standard(),
                                                   std::vector<std::shared_ptr<const ConversationStore>>{});
  answer(domain::ApprovalDecision::approve, [](const domain::DetectedApproval& approval) {
    return approval.description == GetParam().profileAsks;
  });
}

INSTANTIATE_TEST_SUITE_P(Tools, ScreenToolLive, ::testing::Values(qwen, gemini, grok),
                         [](const auto& info) { return info.param.executable; });

}  // namespace
}  // namespace qv::ai
