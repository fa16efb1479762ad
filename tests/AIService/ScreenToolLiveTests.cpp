// The screen adapter reading a real pinned interactive tool on a pseudo-terminal against the model stub:
// the task typed in, the reply read off the output, an approval found on the rendered screen and
// answered by typing, and the command run only when allowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "../support/ContextThreads.h"
#include "../support/PinnedAITools.h"
#include "../support/ScriptPeer.h"
#include "../support/TemporaryFolder.h"
#include "AIService/AdoptedTool.h"
#include "AIService/KnownTool.h"
#include "AIService/ToolCatalog.h"
#include "TerminalService/KeyframeScreen.h"
#include "TerminalService/PTYSession.h"
#include "support/Harness.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
namespace Request = domain::DetectedRequestCase;
using concurrency::Async;

constexpr domain::TerminalSize screenSize{120, 40};

// The screen's rows as text, joined with line feeds.
std::string screenText(const terminal::KeyframeScreen& screen) {
  std::string text;
  for (const auto& line : screen.contents().lines) {
    std::string row;
    if (line)
      for (const auto& cell : *line)
        if (cell.width > 0) row += cell.text.empty() ? std::string(" ") : cell.text;
    while (!row.empty() && row.back() == ' ') row.pop_back();
    text += row + "\n";
  }
  return text;
}

class ScreenToolLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto refused = test::realToolRunRefused()) GTEST_SKIP() << *refused;
    bin = *test::pinnedAIToolsBin();
    fs::create_directories(work);
    fs::create_directories(home / ".qwen");
    std::ofstream(home / ".qwen/settings.json") << R"({"security":{"auth":{"selectedType":"openai"}}})";
  }
  void TearDown() override {
    if (session) await(session->close());
  }

  template <class T>
  T await(Async<T> operation) {
    return asio::co_spawn(threads.context(), std::move(operation), asio::use_future).get();
  }

  // Starts the stub with these chat steps and the tool on a new terminal, without a task.
  void start(const std::string& steps) {
    const auto script = temporary.path() / "script.json";
    std::ofstream(script) << R"({"chat":)" << steps << "}";
    stub = std::make_unique<test::ScriptPeer>(test::testSourceFolder() / "tests/support/model_stub.py",
                                              std::vector<std::string>{"0", script.string(), log.string()});
    const auto port = stub->greeting().substr(stub->greeting().find(' ') + 1);
    terminal::PTYConfiguration configuration;
    configuration.executable = (bin / "qwen").string();
    configuration.arguments = {"qwen"};
    configuration.environment = {{"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"},
                                 {"TERM", "xterm-256color"},
                                 {"HOME", home.string()},
                                 {"OPENAI_BASE_URL", "http://127.0.0.1:" + port + "/v1"},
                                 {"OPENAI_API_KEY", "sk-test-stub"},
                                 {"OPENAI_MODEL", "stub-model"}};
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
    tool = std::make_shared<AdoptedToolProcess>(session, session->processID());
    output = tool->output(std::nullopt);
  }

  // Types an input into the terminal, its steps apart by the input's pause. The tool runs as the
  // terminal's first process, where an adopted tool's writes would refuse it as the shell.
  void type(const SessionInput& input) {
    ASSERT_TRUE(await(session->write(input.bytes)));
    for (const auto& step : input.then) {
      std::this_thread::sleep_for(SessionInput::stepPause);
      ASSERT_TRUE(await(session->write(step)));
    }
  }

  // Reads the tool until `wanted` holds for the adapter's last request or the screen (at most 90 s).
  bool waitUntil(const std::function<bool(const std::optional<domain::DetectedRequest>&, const std::string&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
      std::stop_source stop;
      auto pending = asio::co_spawn(threads.context(), output->next(stop.get_token()), asio::use_future);
      if (pending.wait_until(deadline) != std::future_status::ready) {
        stop.request_stop();
        (void)pending.get();
        return false;
      }
      auto chunk = pending.get();
      if (!chunk) return false;
      screen.feed(chunk->bytes.data);
      shown = screenText(screen);
      auto parsed = adapter->parse(OutputFragment{chunk->bytes, qv::Timestamp{}}, shown, state);
      for (const auto& entry : parsed.entries)
        if (const auto* block = std::get_if<domain::TranscriptEntryCase::toolOutput>(&entry))
          printed += block->text + "\n";
      request = parsed.request;
      if (wanted(request, shown)) return true;
    }
    return false;
  }

  test::TemporaryFolder temporary;
  const fs::path home = temporary.path() / "home";
  const fs::path work = temporary.path() / "work";
  const fs::path log = temporary.path() / "requests.log";
  fs::path bin;
  testing::ContextThreads threads{2};
  std::unique_ptr<test::ScriptPeer> stub;
  std::shared_ptr<terminal::PTYSession> session;
  std::shared_ptr<AdoptedToolProcess> tool;
  std::shared_ptr<ToolOutput> output;
  std::shared_ptr<GenericPTYAdapter> adapter =
      ToolCatalog::knownToolAdapter(*std::ranges::find(builtInKnownTools(), std::string("qwen"), &KnownTool::id),
                       ToolLocator{{}}, {});
  terminal::KeyframeScreen screen{screenSize.columns, screenSize.rows};
  ParserState state;
  std::optional<domain::DetectedRequest> request;
  std::string shown;
  std::string printed;
};

TEST_F(ScreenToolLive, AnApprovalOnTheScreenIsAnsweredByTypingAndTheReplyIsRead) {
  const auto made = work / "made";
  const nlohmann::json call{{"text", "Running it."},
                            {"tool", "run_shell_command"},
                            {"input", {{"command", "touch " + made.string()}, {"is_background", false}}}};
  start("[" + call.dump() + R"(,{"text":"Finished."}])");
  ASSERT_TRUE(waitUntil([](const auto&, const std::string& text) {
    return text.find("Type your message") != std::string::npos && text.find("Initializing") == std::string::npos;
  })) << shown;
  // A message reaches a terminal tool as the terminal submits text: the text, then Return on its own.
  auto message = adapter->encodeResponse("make the file", state);
  ASSERT_EQ(message.bytes.asText(), "make the file\n");
  message.bytes.data.pop_back();
  message.then.insert(message.then.begin(), Bytes::fromText("\r"));
  type(message);

  ASSERT_TRUE(waitUntil([](const auto& asked, const auto&) {
    return asked && std::holds_alternative<Request::approval>(*asked);
  })) << shown;
  const auto& approval = std::get<Request::approval>(*request).request;
  EXPECT_NE(approval.description.find("touch"), std::string::npos) << approval.description;
  EXPECT_FALSE(fs::exists(made));
  type(adapter->encodeDecision(domain::ApprovalDecision::approve, PendingApproval{{}, approval.replies}, state));
  ASSERT_TRUE(waitUntil([](const auto&, const std::string& text) {
    return text.find("Finished.") != std::string::npos;
  })) << shown;
  EXPECT_TRUE(fs::exists(made));
  EXPECT_NE(printed.find("Running it."), std::string::npos) << printed;
}

}  // namespace
}  // namespace qv::ai
