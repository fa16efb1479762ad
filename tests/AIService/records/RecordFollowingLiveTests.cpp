// Each real pinned tool runs one turn with a shell command against the model stub in its non-interactive
// mode while a tool session's record follower reads the record the tool writes: the session's transcript
// holds the prompt, the replies, the call and its output once each, in the order the tool's own structured
// output reports them, also after the follower was replaced by a fresh one in the middle of the turn.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/PinnedAITools.h"
#include "support/ScriptPeer.h"
#include "support/TemporaryFolder.h"
#include "AIService/InteractiveTools.h"
#include "AIService/ToolSessionFakes.h"
#include "AIService/readers/RecordText.h"
#include "AIService/records/ConversationStores.h"
#include "AIService/records/SessionRecordFollowing.h"
#include "platform/posix/SystemCalls.h"
#include "platform/processes/ProcessInspector.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// One item of a conversation: "user", "assistant", "call" or "output", and what it shows.
struct Step {
  std::string kind;
  std::string text;
  friend bool operator==(const Step&, const Step&) = default;
};

void PrintTo(const Step& step, std::ostream* out) { *out << step.kind << ": " << step.text; }

std::string textOf(const json& value, const char* key) { return RecordJSON::text(value, key).value_or(""); }

// The tool's structured output, one JSON object a line; lines that are not one are left out.
std::vector<json> outputLines(const fs::path& file) {
  std::vector<json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto parsed = json::parse(line, nullptr, false);
    if (parsed.is_object()) lines.push_back(std::move(parsed));
  }
  return lines;
}

// The stream-JSON of claude and qwen: assistant messages with text and tool uses, user messages with
// tool results.
std::vector<Step> streamJSONSteps(const std::vector<json>& lines) {
  std::vector<Step> steps;
  for (const auto& line : lines) {
    const auto type = textOf(line, "type");
    if (type != "assistant" && type != "user") continue;
    const auto content = line.value("/message/content"_json_pointer, json::array());
    for (const auto& block : content) {
      const auto kind = textOf(block, "type");
      if (kind == "text") steps.push_back({"assistant", textOf(block, "text")});
      if (kind == "tool_use") steps.push_back({"call", block.value("/input/command"_json_pointer, std::string())});
      if (kind == "tool_result") steps.push_back({"output", textOf(block, "content")});
    }
  }
  return steps;
}

// codex exec --json: completed items.
std::vector<Step> codexSteps(const std::vector<json>& lines) {
  std::vector<Step> steps;
  for (const auto& line : lines) {
    if (textOf(line, "type") != "item.completed") continue;
    const auto& item = line["item"];
    if (textOf(item, "type") == "agent_message") steps.push_back({"assistant", textOf(item, "text")});
    if (textOf(item, "type") == "command_execution") {
      steps.push_back({"call", textOf(item, "command")});
      steps.push_back({"output", textOf(item, "aggregated_output")});
    }
  }
  return steps;
}

// gemini's stream-JSON: messages (the assistant's in pieces), tool uses and their results.
std::vector<Step> geminiSteps(const std::vector<json>& lines) {
  std::vector<Step> steps;
  for (const auto& line : lines) {
    const auto type = textOf(line, "type");
    if (type == "message") {
      const auto kind = textOf(line, "role") == "user" ? "user" : "assistant";
      if (line.value("delta", false) && !steps.empty() && steps.back().kind == kind)
        steps.back().text += textOf(line, "content");
      else
        steps.push_back({kind, textOf(line, "content")});
    }
    if (type == "tool_use") steps.push_back({"call", line.value("/parameters/command"_json_pointer, std::string())});
    if (type == "tool_result") steps.push_back({"output", textOf(line, "output")});
  }
  return steps;
}

// opencode run --format json: text parts and tool parts with their state.
std::vector<Step> opencodeSteps(const std::vector<json>& lines) {
  std::vector<Step> steps;
  for (const auto& line : lines) {
    const auto type = textOf(line, "type");
    if (type == "text") steps.push_back({"assistant", line.value("/part/text"_json_pointer, std::string())});
    if (type == "tool_use") {
      steps.push_back({"call", line.value("/part/state/input/command"_json_pointer, std::string())});
      steps.push_back({"output", line.value("/part/state/output"_json_pointer, std::string())});
    }
  }
  return steps;
}

// The session id of the first line that names one.
std::optional<std::string> sessionIDOf(const std::vector<json>& lines) {
  for (const auto& line : lines)
    if (auto id = textOf(line, "session_id"); !id.empty()) return id;
  return std::nullopt;
}

struct FollowedTool {
  std::string tool;
  // The stub's list of steps its endpoint takes, and the step that runs `command` by its shell tool.
  std::string api;
  json (*shellStep)(const std::string& command);
  std::vector<std::string> (*arguments)(const std::string& task);
  // Writes the tool's settings into its home and gives what points it at the stub on `port`.
  std::map<std::string, std::string> (*prepare)(const fs::path& home, const std::string& port);
  std::vector<Step> (*reported)(const std::vector<json>& lines);
  // Whether its structured output holds the prompt.
  bool reportsPrompt;
  // Where the agent's own store cannot tell this run's conversation (it goes by files the tool writes in
  // its terminal sessions only), the key the tool reports.
  std::optional<std::string> (*reportedKey)(const std::vector<json>& lines);
  // opencode writes a reply's text into its database only once the text ends, at times after the call
  // that follows it is already there: the transcript may then list the text after that call, under its
  // own earlier date. Its order is checked by the entries' dates.
  bool orderedByDate = false;
};

void PrintTo(const FollowedTool& tool, std::ostream* out) { *out << tool.tool; }

void writeSettings(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

const FollowedTool followedTools[] = {
    {"claude", "anthropic",
     [](const std::string& command) -> json {
       return {{"text", "Running it."}, {"tool", "Bash"}, {"input", {{"command", command}, {"description", "print"}}}};
     },
     [](const std::string& task) -> std::vector<std::string> {
       return {"-p", task, "--output-format", "stream-json", "--verbose", "--allowedTools", "Bash"};
     },
     [](const fs::path&, const std::string& port) -> std::map<std::string, std::string> {
       return {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + port}, {"ANTHROPIC_API_KEY", "sk-test-stub"}};
     },
     streamJSONSteps, false, sessionIDOf},
    {"codex", "openai",
     [](const std::string& command) -> json {
       return {{"text", "Running it."}, {"tool", "exec_command"}, {"input", {{"cmd", command}}}};
     },
     [](const std::string& task) -> std::vector<std::string> {
       return {"exec", "--json", "--skip-git-repo-check", task};
     },
     [](const fs::path& home, const std::string& port) -> std::map<std::string, std::string> {
       writeSettings(home / "codex/config.toml",
                     "model = \"stub-model\"\nmodel_provider = \"stub\"\napproval_policy = \"never\"\n"
                     "sandbox_mode = \"danger-full-access\"\n[model_providers.stub]\nname = \"stub\"\n"
                     "base_url = \"http://127.0.0.1:" + port + "/v1\"\nwire_api = \"responses\"\n"
                     "env_key = \"STUB_API_KEY\"\n");
       return {{"CODEX_HOME", (home / "codex").string()}, {"STUB_API_KEY", "sk-test-stub"}};
     },
     codexSteps, false, nullptr},
    {"gemini", "gemini",
     [](const std::string& command) -> json {
       return {{"text", "Running it."}, {"tool", "run_shell_command"}, {"input", {{"command", command}}}};
     },
     [](const std::string& task) -> std::vector<std::string> { return {"-p", task, "-o", "stream-json", "--yolo"}; },
     [](const fs::path& home, const std::string& port) {
       writeSettings(home / test::gemini.settingsFile, test::gemini.settings);
       return test::gemini.environment(port);
     },
     geminiSteps, true, nullptr},
    {"qwen", "chat",
     [](const std::string& command) -> json {
       return {{"text", "Running it."}, {"tool", "run_shell_command"}, {"input", {{"command", command}}}};
     },
     [](const std::string& task) -> std::vector<std::string> { return {task, "-o", "stream-json", "--yolo"}; },
     [](const fs::path& home, const std::string& port) {
       writeSettings(home / test::qwen.settingsFile, test::qwen.settings);
       return test::qwen.environment(port);
     },
     streamJSONSteps, false, sessionIDOf},
    {"opencode", "chat",
     [](const std::string& command) -> json {
       return {{"text", "Running it."}, {"tool", "bash"}, {"input", {{"command", command}, {"description", "print"}}}};
     },
     [](const std::string& task) -> std::vector<std::string> { return {"run", "--format", "json", "--auto", task}; },
     [](const fs::path& home, const std::string& port) -> std::map<std::string, std::string> {
       const json provider = {{"npm", "@ai-sdk/openai-compatible"},
                              {"name", "Stub"},
                              {"options", {{"baseURL", "http://127.0.0.1:" + port + "/v1"}, {"apiKey", "sk-test-stub"}}},
                              {"models", {{"stub-model", {{"name", "Stub model"}}}}}};
       writeSettings(home / ".config/opencode/opencode.json",
                     json{{"provider", {{"stub", provider}}}, {"model", "stub/stub-model"}, {"autoupdate", false},
                          {"share", "disabled"}}
                         .dump());
       return {{"OPENCODE_DISABLE_AUTOUPDATE", "1"}};
     },
     opencodeSteps, false, nullptr, true},
};

// The key the test hands on once the tool's output reports it.
class ReportedConversation final : public FixedConversationStore {
 public:
  explicit ReportedConversation(std::string tool) : FixedConversationStore(std::move(tool), KeyPrecision::exact, "--resume") {}
  std::optional<std::string> key(const ConversationProcess&, const platform::ProcessInspecting&) const override {
    return reported;
  }
  std::optional<std::string> reported;
};

// The tool session as the follower sees it, counting the deliveries that held entries.
class CountingFollowing final : public FollowedSession {
 public:
  explicit CountingFollowing(std::shared_ptr<ToolSession> session) : inner_(std::move(session)) {}
  std::string logName() const override { return inner_.logName(); }
  concurrency::Async<domain::AISessionState> state() override { return inner_.state(); }
  concurrency::Async<std::optional<terminal::TypedInput>> typedInput() override { return inner_.typedInput(); }
  concurrency::Async<void> toolDeclared(std::optional<ToolWaiting> waiting) override {
    return inner_.toolDeclared(std::move(waiting));
  }
  concurrency::Async<void> foundConversation(std::string key, std::optional<std::string> directory) override {
    return inner_.foundConversation(std::move(key), std::move(directory));
  }
  concurrency::Async<void> ingestRecord(std::vector<domain::TranscriptEntry> entries, RecordImages images,
                                        bool live) override {
    if (!entries.empty()) ++deliveries;
    return inner_.ingestRecord(std::move(entries), std::move(images), live);
  }
  concurrency::Async<void> startNewConversation() override { return inner_.startNewConversation(); }
  concurrency::Async<void> toolTurnInRecord() override { return inner_.toolTurnInRecord(); }
  concurrency::Async<void> turnEndInRecord() override { return inner_.turnEndInRecord(); }
  concurrency::Async<void> rejoinCheck(bool toolIsIdle) override { return inner_.rejoinCheck(toolIsIdle); }

  int deliveries = 0;

 private:
  ToolSessionFollowing inner_;
};

// The tool started in its own process group, in `work`, with only this environment, its output in files.
class ToolRun {
 public:
  ToolRun(const fs::path& executable, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& environment, const fs::path& work, const fs::path& output,
          const fs::path& errors) {
    std::vector<std::string> words{executable.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> settings;
    for (const auto& [name, value] : environment) settings.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& word : words) argv.push_back(word.data());
    for (auto& setting : settings) envp.push_back(setting.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (::chdir(work.c_str()) != 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(err);
  }
  ~ToolRun() {
    if (pid_ <= 0 || status_) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the tool has ended.
  std::optional<int> ended() {
    int status = 0;
    if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class RecordFollowingLive : public ::testing::TestWithParam<FollowedTool>, public testing::SessionFixture {
 protected:
  void SetUp() override {
    if (auto refused = test::realToolRunRefused()) GTEST_SKIP() << *refused;
    bin = *test::pinnedAIToolsBin();
    fs::create_directories(home);
    fs::create_directories(work);
  }

  // Runs the session's context until `done` holds, at most two minutes.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    context.restart();
    while (!done() && std::chrono::steady_clock::now() < deadline) context.run_one_for(50ms);
    return done();
  }

  std::shared_ptr<ConversationRecordFollower> follower(const std::shared_ptr<const ConversationStore>& store,
                                                       pid_t pid) {
    return ConversationRecordFollower::make(
        context.get_executor(), {following, pid, store, conversationRecordFormat(GetParam().tool), inspector, 200ms,
                                 nullptr, nullptr, 1500ms});
  }

  // The transcript as steps, in its order or by the entries' dates; entries of other kinds are left out.
  std::vector<Step> transcriptSteps(bool byDate = false) {
    std::vector<Step> steps;
    auto entries = run(session->transcript());
    if (byDate) std::ranges::stable_sort(entries, {}, [](const auto& entry) { return domain::entryTime(entry); });
    for (const auto& entry : entries) {
      namespace Entry = domain::TranscriptEntryCase;
      if (const auto* message = std::get_if<Entry::userMessage>(&entry)) steps.push_back({"user", message->text});
      if (const auto* message = std::get_if<Entry::assistantMessage>(&entry)) steps.push_back({"assistant", message->text});
      if (const auto* call = std::get_if<Entry::toolCall>(&entry)) steps.push_back({"call", call->summary});
      if (const auto* output = std::get_if<Entry::toolOutput>(&entry)) steps.push_back({"output", output->text});
    }
    return steps;
  }

  test::TemporaryFolder temporary;
  const fs::path home = temporary.path() / "home";
  const fs::path work = temporary.path() / "work";
  fs::path bin;
  std::shared_ptr<CountingFollowing> following;
  const std::shared_ptr<const platform::ProcessInspecting> inspector =
      std::make_shared<platform::ProcfsProcessInspector>();
};

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \n") - first + 1);
}

// The same item: the same kind, and one text holding the other (a tool reports a command with the shell
// that runs it, or a message word with its quotes).
bool sameStep(const Step& shown, const Step& reported) {
  const auto a = trimmed(shown.text), b = trimmed(reported.text);
  return shown.kind == reported.kind && !a.empty() && !b.empty() &&
         (a.find(b) != std::string::npos || b.find(a) != std::string::npos);
}

TEST_P(RecordFollowingLive, TheTranscriptFollowsTheToolsOwnReportOnceEachAcrossARestartedFollower) {
  const auto& tool = GetParam();
  const auto gate = temporary.path() / "go on";
  json steps = json::array();
  steps.push_back(tool.shellStep("echo hello-from-shell"));
  steps.push_back({{"text", "Done."}, {"after", gate.string()}});
  const auto script = temporary.path() / "script.json";
  // opencode asks the model for a title with no tools offered: that question takes no step.
  std::ofstream(script) << json{{tool.api, steps}, {"aside", "A title"}}.dump();
  test::ScriptPeer stub(test::testSourceFolder() / "tests/support/model_stub.py",
                        {"0", script.string(), (temporary.path() / "requests.log").string()});
  const auto port = stub.greeting().substr(stub.greeting().find(' ') + 1);

  std::map<std::string, std::string> environment{{"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"},
                                                 {"HOME", home.string()},
                                                 {"TMPDIR", temporary.path().string()}};
  for (const auto& [name, value] : tool.prepare(home, port)) environment[name] = value;
  const std::string task = "run the shell";
  const auto output = temporary.path() / "output.jsonl";
  const auto errors = temporary.path() / "errors.txt";

  run(session->start());
  following = std::make_shared<CountingFollowing>(session);
  std::shared_ptr<ReportedConversation> reported;
  std::shared_ptr<const ConversationStore> store;
  if (tool.reportedKey) {
    reported = std::make_shared<ReportedConversation>(tool.tool);
    store = reported;
  } else {
    store = *std::ranges::find(ConversationStores::known(), tool.tool, &ConversationStore::tool);
  }
  ToolRun ran(bin / tool.tool, tool.arguments(task), environment, work, output, errors);
  const auto errorText = [&] { return platform::posix::readWholeFile(errors).value_or(""); };
  const auto hearKey = [&] {
    if (reported && !reported->reported) reported->reported = tool.reportedKey(outputLines(output));
  };
  const auto has = [&](const std::string& kind) {
    return std::ranges::any_of(transcriptSteps(), [&](const Step& step) { return step.kind == kind; });
  };

  concurrency::CancelSource firstCancel;
  auto first = concurrency::testing::start(context, follower(store, ran.pid())->run(firstCancel.get_token()));
  // The turn stops before the model's last answer, with the command's output in the record.
  ASSERT_TRUE(runUntil([&] {
    hearKey();
    return has("output") || ran.ended();
  })) << "the command's output never reached the transcript\n" << errorText();
  ASSERT_FALSE(ran.ended()) << "the tool ended before its last answer\n" << errorText();
  firstCancel.request_stop();
  ASSERT_TRUE(runUntil([&] { return first->done(); }));
  const auto before = transcriptSteps();

  // A fresh follower reads the record again from its start: nothing comes twice.
  const int delivered = following->deliveries;
  concurrency::CancelSource secondCancel;
  auto second = concurrency::testing::start(context, follower(store, ran.pid())->run(secondCancel.get_token()));
  ASSERT_TRUE(runUntil([&] { return following->deliveries > delivered; })) << "the fresh follower read nothing";
  EXPECT_EQ(transcriptSteps(), before);

  std::ofstream(gate) << "";
  ASSERT_TRUE(runUntil([&] {
    return ran.ended() && std::ranges::any_of(transcriptSteps(), [](const Step& step) { return step.text == "Done."; });
  })) << "the turn never ended in the transcript\n" << errorText();
  EXPECT_EQ(ran.ended(), 0) << errorText();
  secondCancel.request_stop();
  ASSERT_TRUE(runUntil([&] { return second->done(); }));

  auto expected = tool.reported(outputLines(output));
  if (!tool.reportsPrompt) expected.insert(expected.begin(), Step{"user", task});
  ASSERT_EQ(expected.size(), 5u) << ::testing::PrintToString(expected);
  const auto shown = transcriptSteps(tool.orderedByDate);
  ASSERT_EQ(shown.size(), expected.size()) << ::testing::PrintToString(shown) << "\n" << ::testing::PrintToString(expected);
  for (std::size_t index = 0; index < shown.size(); ++index)
    EXPECT_TRUE(sameStep(shown[index], expected[index]))
        << index << ": " << ::testing::PrintToString(shown[index]) << " against " << ::testing::PrintToString(expected[index]);
}

INSTANTIATE_TEST_SUITE_P(Tools, RecordFollowingLive, ::testing::ValuesIn(followedTools),
                         [](const auto& info) { return info.param.tool; });

}  // namespace
}  // namespace qv::ai
