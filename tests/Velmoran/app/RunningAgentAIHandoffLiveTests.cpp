// The composed agent with real tools moving conversations across its edge, reached over loopback QUIC:
// claude started by hand in tmux, found by the phone and taken over into an agent terminal (refused
// while the owner's switch is off), then handed to a terminal of this computer through the script the
// agent prints; and an image a claude reply names, served to a device at 600 px or at full size.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "../../AgentCore/ai/TestPictures.h"
#include "RunningAgentAILive.h"
#include "Velmoran/app/SystemTerminalOpener.h"
#include "platform/processes/ProcessInspector.h"
#include "support/TmuxServer.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wire::MessageType;

// Claude's interactive screen against the stub's messages endpoint, its key approved beforehand.
const test::InteractiveTool claude{
    "claude",
    "anthropic",
    "Bash",
    {},
    {},
    {},
    {},
    [](const std::string& port) -> std::map<std::string, std::string> {
      return {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + port}, {"ANTHROPIC_API_KEY", "sk-ant-stub"}};
    },
    {},
    false,
    {},
    {}};

// The stub's script for claude: every turn answered with `reply`, its side questions with a title.
nlohmann::json claudeScript(const std::string& reply) {
  return {{"aside", "Stub title"}, {"anthropic", nlohmann::json::array({{{"text", reply}}})}};
}

// Claude's settings in `home`: no first-run questions, and `folder` trusted.
void trustClaude(const fs::path& home, const fs::path& folder) {
  std::ofstream(home / ".claude.json")
      << nlohmann::json{{"hasCompletedOnboarding", true},
                        {"theme", "dark"},
                        {"customApiKeyResponses", {{"approved", {"sk-ant-stub"}}, {"rejected", nlohmann::json::array()}}},
                        {"projects", {{folder.string(), {{"hasTrustDialogAccepted", true}}}}}}
             .dump();
}

// Polls `ready` every 100 ms for at most `limit`.
template <class Ready>
bool eventually(Ready ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Whether a file beneath `folder` holds `text` now.
bool anyFileHolds(const fs::path& folder, const std::string& text) {
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(folder, error); !error && entry != fs::recursive_directory_iterator();
       entry.increment(error)) {
    if (!entry->is_regular_file(error)) continue;
    std::ifstream file(entry->path());
    const std::string contents{std::istreambuf_iterator<char>(file), {}};
    if (contents.find(text) != std::string::npos) return true;
  }
  return false;
}

// The first process of this user whose command line ends in `arguments` and that works in `folder`,
// under the agent (this test process) or outside it.
std::optional<std::int32_t> processRunning(const std::vector<std::string>& arguments, const fs::path& folder,
                                           bool underAgent) {
  const platform::ProcfsProcessInspector procfs;
  const auto agents = procfs.descendants(::getpid());
  for (const auto& process : procfs.processes()) {
    if ((std::ranges::find(agents, process.pid) != agents.end()) != underAgent) continue;
    const auto line = procfs.commandLine(process.pid);
    if (line.size() < arguments.size() || !std::equal(arguments.rbegin(), arguments.rend(), line.rbegin())) continue;
    if (procfs.workingDirectory(process.pid) == folder.string()) return process.pid;
  }
  return std::nullopt;
}

TEST_F(RunningAgentAILive, ClaudeStartedInTmuxIsTakenOverByThePhoneAndHandedToATerminalOfThisComputer) {
  if (!test::TmuxServer::installed()) GTEST_SKIP() << test::TmuxServer::missing;
  const auto folder = home.path() / "project" / "app";
  fs::create_directories(folder);
  serveScript(claude, claudeScript("Hello from the stub."));
  trustClaude(home.path(), folder);
  // Hand-off scripts go to a runtime folder of the test's own.
  const auto runtimeFolder = home.path() / "run";
  fs::create_directories(runtimeFolder);
  fs::permissions(runtimeFolder, fs::perms::owner_all);
  exportVariable("XDG_RUNTIME_DIR", runtimeFolder.string());
  auto [full, narrow] = start(domain::CapabilitySet::view);
  auto phone = devices.greeted(full);

  // The user's own claude, outside the agent, with one exchange in its conversation.
  test::TmuxServer tmux(home.path() / "tmux.sock");
  ASSERT_TRUE(tmux.start(folder, "claude 'say hello'"));
  ASSERT_TRUE(eventually([&] { return anyFileHolds(home.path() / ".claude" / "projects", "Hello from the stub."); }, 120s))
      << "claude in tmux never recorded the stub's reply";

  std::optional<contracts::TerminalConversationDTO> found;
  ASSERT_TRUE(eventually(
      [&] {
        auto listed = ask<contracts::ListTerminalConversationsResponse>(*phone, MessageType::listTerminalConversations, "{}");
        if (!listed || listed->conversations.empty()) return false;
        found = listed->conversations.front();
        return true;
      },
      60s))
      << "the phone never saw the conversation in tmux";
  EXPECT_EQ(found->tool.id, "claude");
  EXPECT_EQ(found->workspace, workspace.rawValue);
  EXPECT_EQ(found->folder, "app");
  EXPECT_EQ(found->host, "tmux");
  std::ifstream record(home.path() / ".claude" / "sessions" / (std::to_string(found->pid) + ".json"));
  const auto key = nlohmann::json::parse(record, nullptr, false).value("sessionId", std::string());
  ASSERT_FALSE(key.empty());

  const auto encoded =
      wire::WireCodec().encode(contracts::ContinueTerminalConversationRequest{found->pid, found->startedAt, "t", "app", "tmux"});
  ASSERT_TRUE(encoded);
  const std::string takeOver(encoded->asText());
  background.await(model->setAbility(domain::AgentAbility::continueTerminalSessions, false));
  EXPECT_EQ(refusal(*phone, MessageType::takeOverTerminalConversation, takeOver), "DISABLED_ON_MAC");
  EXPECT_EQ(::kill(found->pid, 0), 0) << "a refused take-over leaves the tool running";

  background.await(model->setAbility(domain::AgentAbility::continueTerminalSessions, true));
  auto taken = ask<contracts::AISessionDTO>(*phone, MessageType::takeOverTerminalConversation, takeOver);
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_TRUE(eventually([&] { return ::kill(found->pid, 0) != 0; }, 30s)) << "the tool in tmux was stopped";
  ASSERT_TRUE(taken->terminal);
  EXPECT_TRUE(processRunning({"claude", "--resume", key}, folder, true)) << "resumed in the agent's terminal";
  // The terminal's output is read on the agent's own time: on a loaded machine it may trail the tool.
  EXPECT_TRUE(eventually(
      [&] { return screen(*taken->terminal).find("'claude' '--resume' '" + key + "'") != std::string::npos; }, 10s))
      << screen(*taken->terminal);
  const auto id = taken->id.text();
  auto listed = ask<contracts::ListAISessionsResponse>(*phone, MessageType::listAISessions, "{}");
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_NE(std::ranges::find(listed->sessions, taken->id, &contracts::AISessionDTO::id), listed->sessions.end());

  // Handed on to a terminal of this computer: with no display the agent prints the script to run.
  ASSERT_TRUE(eventually(
      [&] {
        const auto options = background.await(model->handoffOptions());
        return std::ranges::any_of(options, [&](const ai::TerminalHandoffOption& option) {
          return option.id == domain::AISessionID{taken->id} && !option.obstacle;
        });
      },
      60s))
      << "the taken-over session never became ready to hand off";
  // The tool is given 5 s to end; a refusal leaves the session running here, and the agent's log says
  // why. On a loaded machine claude can take longer once, so the test asks again, as the owner would.
  ::testing::internal::CaptureStdout();
  bool handedOver = background.await(model->continueInTerminal(domain::AISessionID{taken->id}));
  if (!handedOver) handedOver = background.await(model->continueInTerminal(domain::AISessionID{taken->id}));
  const auto printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(handedOver) << printed;
  const std::string before = "run: ";
  const auto at = printed.find(before);
  ASSERT_NE(at, std::string::npos) << printed;
  const fs::path script = printed.substr(at + before.size(), printed.find('\n', at) - at - before.size());
  EXPECT_NE(printed.find(SystemTerminalOpener::printedText(script)), std::string::npos) << printed;
  EXPECT_EQ(script.parent_path(), runtimeFolder / "quorvantel-handoff");
  ASSERT_TRUE(fs::exists(script)) << script;
  ASSERT_TRUE(reaches(*phone, id, SessionKind::stopped, 30s)) << "the handed-off session never stopped here";

  ASSERT_TRUE(tmux.start(home.path(), "/bin/sh " + ai::shellQuoted(script.string()))) << "tmux did not take the script";
  EXPECT_TRUE(eventually([&] { return processRunning({"claude", "--resume", key}, folder, false).has_value(); }, 60s))
      << "claude never ran resumed in the session's folder";
  EXPECT_TRUE(eventually([&] { return !fs::exists(script); }, 30s)) << "the script deletes itself";
}

TEST_F(RunningAgentAILive, AnImageAClaudeReplyNamesIsServedReducedOrAtFullSizeAndUnavailableOnceGone) {
#if defined(__SANITIZE_THREAD__)
  // The image library's worker threads synchronise through glib's own futex locks, which the thread
  // sanitizer cannot see in uninstrumented libraries: it reports races inside them that are not there.
  GTEST_SKIP() << "the image library's threads are opaque to the thread sanitizer";
#endif
  const auto chart = home.path() / "project" / "chart.png";
  serveScript(claude, claudeScript("I drew chart.png for you."));
  trustClaude(home.path(), home.path() / "project");
  auto [full, narrow] = start(domain::CapabilitySet::view);
  auto phone = devices.greeted(full);
  auto watcher = devices.greeted(narrow);
  {
    const auto picture = agent::testing::picture(1200, 900);
    std::ofstream(chart, std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data.data()), static_cast<std::streamsize>(picture.data.size()));
  }

  auto started = ask<contracts::AISessionDTO>(
      *phone, MessageType::startAISession,
      R"({"tool":"claude","workspace":")" + workspace.rawValue.text() + R"(","task":"draw a chart","token":"t"})");
  ASSERT_TRUE(started) << started.error().text();
  auto transcript = devices.await(phone->stream(MessageType::aiTranscript, contracts::TranscriptRequest{started->id, {}}));
  ASSERT_TRUE(transcript) << transcript.error().text();
  std::string seen;
  const auto reply = entryShowing(**transcript, "I drew chart.png", seen);
  ASSERT_TRUE(reply) << seen << screen(*started->terminal);
  ASSERT_TRUE(reply->images);
  ASSERT_EQ(reply->images->size(), 1u);
  const auto& offered = reply->images->front();
  EXPECT_EQ(offered.index, 0);
  EXPECT_EQ(offered.workspace, workspace.rawValue);
  EXPECT_EQ(offered.path, "chart.png");
  EXPECT_EQ(offered.name, "chart.png");

  const auto request = [&](const std::string& more) {
    return R"({"session":")" + started->id.text() + R"(","entry":")" + reply->id.text() + R"(","index":0)" + more + "}";
  };
  // Without the files capability a device gets at most 600 px, however large it asks.
  auto reduced = ask<contracts::TranscriptImageResponse>(*watcher, MessageType::aiTranscriptImage,
                                                          request(R"(,"maxPixelSize":2000)"));
  ASSERT_TRUE(reduced) << reduced.error().text();
  EXPECT_EQ(std::max(reduced->pixelWidth, reduced->pixelHeight), 600);
  EXPECT_LE(reduced->data.data.size(), 655360u);
  auto whole = ask<contracts::TranscriptImageResponse>(*phone, MessageType::aiTranscriptImage, request(""));
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->pixelWidth, 1200);
  EXPECT_EQ(whole->pixelHeight, 900);
  EXPECT_LE(whole->data.data.size(), 655360u);

  // The record carries only the file's path: once the file is gone nothing can be served.
  fs::remove(chart);
  EXPECT_EQ(refusal(*phone, MessageType::aiTranscriptImage, request("")), "IMAGE_UNAVAILABLE");
}

}  // namespace
}  // namespace qv::app
