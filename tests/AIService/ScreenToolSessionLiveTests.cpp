// A tool session over a real pinned interactive tool in a pseudo-terminal, read through the generic screen
// adapter, against the model stub: silence on the injected clock makes the session wait, a reply is typed
// and submitted, the approval on the screen becomes the session's with the screen's reply keys, the
// decision types them, and the title comes from the terminal's title.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "../support/ContextThreads.h"
#include "../support/PinnedAITools.h"
#include "../support/ScriptPeer.h"
#include "../support/TemporaryFolder.h"
#include "InteractiveTools.h"
#include "ToolSessionFakes.h"
#include "AIService/KnownTool.h"
#include "AIService/SessionScreen.h"
#include "AIService/SessionTitle.h"
#include "AIService/ToolCatalog.h"
#include "AIService/ToolLauncher.h"
#include "ChildProcess/ChildProcessPlan.h"
#include "TerminalService/KeyframeScreen.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace State = domain::AISessionStateCase;
namespace Entry = domain::TranscriptEntryCase;
namespace Action = domain::ProposedActionCase;

// A tool, the keys its approval question takes and the session title its terminal title gives once it
// is ready in the folder "work".
struct ScreenTool {
  test::InteractiveTool tool;
  domain::ApprovalReplies replies;
  std::string title;
};

void PrintTo(const ScreenTool& tool, std::ostream* out) {
  *out << tool.tool.executable;
}

// The tool's screen as the test sees it, read from an output subscription of its own: its text, and when
// it last changed other than by a spinner or a counter.
class ScreenTap {
 public:
  void start(const concurrency::Executor& executor, std::shared_ptr<ToolOutput> output) {
    auto reader = [state = state_, output]() -> concurrency::Async<void> {
      while (auto chunk = co_await output->next()) {
        std::lock_guard lock(state->mutex);
        state->screen.feed(chunk->bytes.data);
        auto text = test::screenText(state->screen);
        auto settled = SessionScreen::settled(text);
        if (settled != state->settled) state->changedAt = std::chrono::steady_clock::now();
        state->shown = std::move(text);
        state->settled = std::move(settled);
      }
    };
    asio::co_spawn(executor, std::move(reader), asio::detached);
  }
  // True when the screen holds `text` and has been still for a second.
  bool stillShowing(std::string_view text) const {
    std::lock_guard lock(state_->mutex);
    return state_->shown.find(text) != std::string::npos && std::chrono::steady_clock::now() - state_->changedAt > 1s;
  }
  bool showsAll(const std::vector<std::string>& texts, const std::vector<std::string>& unless) const {
    std::lock_guard lock(state_->mutex);
    const auto showing = [&](const std::string& text) { return state_->shown.find(text) != std::string::npos; };
    return std::ranges::all_of(texts, showing) && std::ranges::none_of(unless, showing) &&
           std::chrono::steady_clock::now() - state_->changedAt > 1s;
  }
  std::string shown() const {
    std::lock_guard lock(state_->mutex);
    return state_->shown;
  }

 private:
  struct State {
    std::mutex mutex;
    terminal::KeyframeScreen screen{80, 40};
    std::string shown;
    std::string settled;
    std::chrono::steady_clock::time_point changedAt = std::chrono::steady_clock::now();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class ScreenToolSessionLive : public ::testing::TestWithParam<ScreenTool> {
 protected:
  void SetUp() override {
    if (auto refused = test::realToolRunRefused()) GTEST_SKIP() << *refused;
    bin = *test::pinnedAIToolsBin();
    previousLogs = platform::setLogSink(logs);
    fs::create_directories(work);
    fs::create_directories(home);
    const auto& tool = GetParam().tool;
    if (tool.settingsFile.empty()) return;
    const auto settings = home / tool.settingsFile;
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << tool.settings;
  }
  void TearDown() override {
    if (session) (void)call(session->stop());
    // Sleeps still parked end now, so that no idle task outlives the test.
    sleeps.releaseAll();
    if (previousLogs) platform::setLogSink(previousLogs);
  }

  template <class T>
  T call(concurrency::Async<T> operation) {
    return testing::runOn(threads.context(), std::move(operation));
  }

  // Once the tool's screen shows what `settled` looks for and is still, lets silence of `step` pass on
  // the session's clock, again while the session sees the screen change, until the session's state is
  // `wanted` (a generous real deadline); the state then.
  template <class Settled, class Wanted>
  domain::AISessionState silenceUntil(std::chrono::seconds step, Settled settled, Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    auto state = call(session->state());
    while (!wanted(state) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200ms);
      if (!settled()) continue;
      clock->advance(step);
      sleeps.releaseAll();
      std::this_thread::sleep_for(200ms);
      state = call(session->state());
    }
    return state;
  }

  test::TemporaryFolder temporary;
  const fs::path home = temporary.path() / "home";
  const fs::path work = temporary.path() / "work";
  fs::path bin;
  qv::testing::ContextThreads threads{2};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  testing::HeldSleeps sleeps;
  std::shared_ptr<ToolSession> session;
  ScreenTap tap;
  std::shared_ptr<platform::RecordingLogSink> logs = std::make_shared<platform::RecordingLogSink>();
  std::shared_ptr<platform::LogSink> previousLogs;
};

// The last log line of the "ai" category that names `word`.
std::string lastLine(const std::vector<platform::LogRecord>& records, std::string_view word) {
  std::string found;
  for (const auto& record : records)
    if (record.category == "ai" && record.message.find(word) != std::string::npos) found = record.message;
  return found;
}

bool awaitsInput(const domain::AISessionState& state) {
  return std::holds_alternative<State::awaitingInput>(state);
}
bool awaitsApproval(const domain::AISessionState& state) {
  return std::holds_alternative<State::awaitingApproval>(state);
}

TEST_P(ScreenToolSessionLive, WaitsOnSilenceTakesAReplyAndAnswersTheScreensApproval) {
  const auto& tool = GetParam().tool;
  const auto made = work / "made";
  const auto script = temporary.path() / "script.json";
  std::ofstream(script) << nlohmann::json{{tool.api, {test::touchStep(tool.shellTool, made), {{"text", "Finished."}}}}}.dump();
  test::ScriptPeer stub(test::testSourceFolder() / "tests/support/model_stub.py",
                        {"0", script.string(), (temporary.path() / "requests.log").string()});
  const std::string port = stub.greeting().substr(stub.greeting().find(' ') + 1);

  auto adapter = ToolCatalog::knownToolAdapter(*std::ranges::find(builtInKnownTools(), tool.executable, &KnownTool::id),
                                               ToolLocator{{bin.string()}}, {});
  const auto workspace = domain::WorkspacePath::root(domain::WorkspaceID{Uuid::random()});
  auto plan = adapter->launchPlan(workspace, "", std::nullopt, std::nullopt);
  ASSERT_EQ(plan.channel, ToolChannel::terminal);
  plan.environment.insert({{"HOME", home.string()},
                           {"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"},
                           {"TMPDIR", temporary.path().string()}});
  for (const auto& [name, value] : tool.environment(port)) plan.environment.insert_or_assign(name, value);
  auto launched = ToolLauncher{}.launch(threads.context().get_executor(), plan, work.string(), workspace.workspace,
                                        "work", childprocess::InheritedEnvironment::current());
  ASSERT_TRUE(launched);
  auto process = std::make_shared<testing::RecordingTool>(*launched);

  ToolSession::Setup setup;
  setup.id = domain::AISessionID{Uuid::random()};
  setup.tool = adapter->tool();
  setup.workspace = workspace.workspace;
  setup.title = sessionTitle("", adapter->tool());
  setup.launchDirectory = work.string();
  setup.adapter = adapter;
  setup.process = process;
  setup.channel = ToolChannel::terminal;
  setup.awaitsFirstTask = true;
  setup.clock = clock;
  setup.sleep = sleeps.sleep();
  setup.onStateChange = [](domain::AISessionEvent) -> concurrency::Async<void> { co_return; };
  session = ToolSession::make(threads.context().get_executor(), std::move(setup));
  tap.start(threads.context().get_executor(), process->output());
  call(session->start());

  // Ready for its first task once its screen has been still for 20 s of the session's clock.
  auto state = silenceUntil(20s, [&] { return tap.showsAll(tool.ready, tool.starting); }, awaitsInput);
  ASSERT_TRUE(awaitsInput(state)) << stateName(state) << "\n" << tap.shown();
  EXPECT_FALSE(call(session->pending()));
  // The title the tool gave its terminal.
  const auto reported = call(process->programTitle());
  ASSERT_TRUE(reported) << tap.shown();
  EXPECT_EQ(call(session->refreshTitle()), GetParam().title) << *reported;

  // The reply is typed and submitted: the text, then Return on its own a step after the tool shows it.
  ASSERT_TRUE(call(session->reply("make the file")));
  const auto inputs = process->inputs();
  ASSERT_GE(inputs.size(), 2u);
  EXPECT_EQ(inputs[inputs.size() - 2], (SessionInput{Bytes::fromText("make the file"), {}}));
  EXPECT_EQ(inputs.back(), (SessionInput{Bytes{}, {Bytes::fromText("\r")}}));
  EXPECT_TRUE(std::holds_alternative<State::working>(call(session->state())));

  // The question on the screen is recognised: 2 s of silence are enough.
  state = silenceUntil(2s, [&] { return tap.stillShowing(tool.answerable); }, awaitsApproval);
  ASSERT_TRUE(awaitsApproval(state)) << stateName(state) << "\n" << tap.shown();
  // Recognised, the question needs 2 s of silence rather than 20 s.
  EXPECT_NE(lastLine(logs->records(), "\u2192 awaitingApproval").find("silence after a recognized prompt"), std::string::npos);
  const auto request = std::get<State::awaitingApproval>(state).request;
  const auto* command = std::get_if<Action::runCommand>(&request.action);
  ASSERT_TRUE(command) << request.description;
  EXPECT_EQ(command->command, "touch " + made.string());
  const auto pending = call(session->pending());
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->request, request);
  EXPECT_EQ(pending->replies, GetParam().replies);
  EXPECT_FALSE(fs::exists(made));

  // The decision types the key of the screen's reply.
  ASSERT_TRUE(call(session->decide(request.id, domain::ApprovalDecision::approve, domain::DeviceClass::fullClient)));
  EXPECT_EQ(process->inputs().back(), SessionInput::line(GetParam().replies.approve));
  state = silenceUntil(20s, [&] { return tap.stillShowing("Finished."); }, awaitsInput);
  ASSERT_TRUE(awaitsInput(state)) << stateName(state);
  EXPECT_TRUE(fs::exists(made));
  const auto transcript = call(session->transcript());
  const bool finished = std::ranges::any_of(transcript, [](const auto& entry) {
    const auto* output = std::get_if<Entry::toolOutput>(&entry);
    return output && output->text.find("Finished.") != std::string::npos;
  });
  EXPECT_TRUE(finished);
  const bool decided = std::ranges::any_of(transcript, [&](const auto& entry) {
    const auto* approval = std::get_if<Entry::approval>(&entry);
    return approval && approval->request.id == request.id && approval->decision == domain::ApprovalDecision::approve;
  });
  EXPECT_TRUE(decided);

  ASSERT_TRUE(call(session->stop()));
  EXPECT_EQ(call(session->state()), domain::AISessionState(State::stopped{}));
}

INSTANTIATE_TEST_SUITE_P(Tools, ScreenToolSessionLive,
                         ::testing::Values(ScreenTool{test::qwen, {"1", "4"}, "Qwen - work"},
                                           ScreenTool{test::gemini, {"1", "3"}, "Ready (work)"}),
                         [](const auto& info) { return info.param.tool.executable; });

}  // namespace
}  // namespace qv::ai
