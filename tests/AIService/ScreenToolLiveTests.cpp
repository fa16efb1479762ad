// The screen adapter and a profile-driven adapter reading a real pinned interactive tool on a
// pseudo-terminal against the model stub: the task typed in, the reply read off the output, an approval
// found on the rendered screen and answered by its typed reply, and the command run once allowed.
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
#include "AIService/ProfileDrivenAdapter.h"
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

// The screen's rows as text, joined with line feeds, down to the last row with text.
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
  // Rows below the last drawn one are not part of what the tool shows.
  while (text.ends_with("\n\n")) text.pop_back();
  return text;
}

class ScreenToolLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto refused = test::realToolRunRefused()) GTEST_SKIP() << *refused;
    bin = *test::pinnedAIToolsBin();
    fs::create_directories(work);
    // The tool's settings choose its key as the way in.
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

  // Starts the stub with this script and the tool on a new terminal, without a task.
  void start(const std::string& executable, const nlohmann::json& script) {
    const auto scriptFile = temporary.path() / "script.json";
    std::ofstream(scriptFile) << script.dump();
    stub = std::make_unique<test::ScriptPeer>(test::testSourceFolder() / "tests/support/model_stub.py",
                                              std::vector<std::string>{"0", scriptFile.string(), log.string()});
    const auto port = stub->greeting().substr(stub->greeting().find(' ') + 1);
    terminal::PTYConfiguration configuration;
    configuration.executable = (bin / executable).string();
    configuration.arguments = {executable};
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

  // The tool shows its empty prompt and its shortcut hint, and no longer says it is starting.
  bool isReady() const {
    return shown.find("Type your message") != std::string::npos &&
           shown.find("? for shortcuts") != std::string::npos && shown.find("Initializing") == std::string::npos;
  }

  // Types the task once the tool says it is ready, approves the command on the screen (its description
  // holding `asked`) by its typed reply and waits for the model's last text.
  void approveAndFinish(const std::function<bool()>& ready, const std::string& asked) {
    const auto made = work / "made";
    ASSERT_TRUE(waitUntil([&](const auto&, const auto&) { return ready(); })) << shown;
    // A message reaches a terminal tool as the terminal submits text: the text, then Return on its own.
    auto message = adapter->encodeResponse("make the file", state);
    ASSERT_EQ(message.bytes.asText(), "make the file\n");
    message.bytes.data.pop_back();
    message.then.insert(message.then.begin(), Bytes::fromText("\r"));
    type(message);

    // The approval as this adapter describes it, once the tool takes its answer (the screen shows the
    // question while the tool is still drawing it, and keys typed then are lost).
    ASSERT_TRUE(waitUntil([&asked](const auto& found, const std::string& text) {
      const auto* approval = found ? std::get_if<Request::approval>(&*found) : nullptr;
      return approval && approval->request.description.find(asked) != std::string::npos &&
             text.find("Waiting for user confirmation") != std::string::npos;
    })) << shown;
    const auto approval = std::get<Request::approval>(*request).request;
    EXPECT_FALSE(fs::exists(made));
    type(adapter->encodeDecision(domain::ApprovalDecision::approve, PendingApproval{{}, approval.replies}, state));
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
  std::shared_ptr<AdoptedToolProcess> tool;
  std::shared_ptr<ToolOutput> output;
  std::shared_ptr<AIToolAdapter> adapter;
  terminal::KeyframeScreen screen{screenSize.columns, screenSize.rows};
  ParserState state;
  std::optional<domain::DetectedRequest> request;
  std::string shown;
  std::string printed;
};

// A step running a shell command that makes `made`, in the tools' own tool name.
nlohmann::json commandStep(const fs::path& made) {
  return {{"text", "Running it."}, {"tool", "run_shell_command"}, {"input", {{"command", "touch " + made.string()}}}};
}

TEST_F(ScreenToolLive, TheScreenReaderFindsTheApprovalOfAChatTool) {
  adapter = ToolCatalog::knownToolAdapter(*std::ranges::find(builtInKnownTools(), std::string("qwen"), &KnownTool::id),
                                          ToolLocator{{}}, {});
  start("qwen", {{"chat", {commandStep(work / "made"), {{"text", "Finished."}}}}});
  approveAndFinish([this] { return isReady(); }, "touch");
}

TEST_F(ScreenToolLive, AProfileWrittenForTheToolFindsItsApproval) {
  auto profile = ToolProfile::read(
      R"J({"formatVersion":1,"tool":"qwen","detect":{"command":"qwen"},"patterns":{"assistantMessage":"^✦",)J"
      R"J("approval":[{"match":"Waiting for user confirmation","replies":{"approve":"1","reject":"4"}}]}})J");
  ASSERT_TRUE(profile) << profile.error();
  adapter = std::make_shared<ProfileDrivenAdapter>(*profile, ToolLocator{{}}, domain::RiskAssessor::standard(),
                                                   std::vector<std::shared_ptr<const ConversationStore>>{});
  start("qwen", {{"chat", {commandStep(work / "made"), {{"text", "Finished."}}}}});
  approveAndFinish([this] { return isReady(); }, "Waiting for user confirmation");
}

}  // namespace
}  // namespace qv::ai
