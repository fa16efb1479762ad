// A session registry on the test's context, with workspaces in a temporary folder, a real archive, and
// agent terminals whose tools the test scripts: enough to drive every registry operation without a
// terminal service. Launched tools are real shells over pipes or a pseudo-terminal.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/TemporaryFolder.h"
#include "AIService/AISessions.h"
#include "TerminalService/TerminalSessions.h"
#include "ToolSessionFakes.h"

namespace qv::ai::testing {

namespace fs = std::filesystem;

// Each workspace is a folder under the root; a folder inside one is accepted when it exists.
class FolderLocator final : public terminal::TerminalWorkspaceLocating {
 public:
  explicit FolderLocator(fs::path root) : root_(std::move(root)) {}
  domain::WorkspaceID add(const std::string& name) {
    domain::WorkspaceID id{Uuid::random()};
    fs::create_directories(root_ / name);
    folders_[id] = root_ / name;
    return id;
  }
  fs::path folder(const domain::WorkspaceID& id) const { return folders_.at(id); }
  Async<std::optional<terminal::TerminalWorkspaceLocation>> location(domain::WorkspaceID workspace) override {
    const auto found = folders_.find(workspace);
    if (found == folders_.end()) co_return std::nullopt;
    co_return terminal::TerminalWorkspaceLocation{found->second, found->second.filename().string(), {}};
  }
  Async<std::expected<std::optional<terminal::TerminalWorkspaceLocation>, domain::TerminalError>> location(
      domain::WorkspaceID workspace, std::string directory) override {
    const auto found = folders_.find(workspace);
    if (found == folders_.end()) co_return std::optional<terminal::TerminalWorkspaceLocation>();
    if (!fs::is_directory(found->second / directory)) co_return std::unexpected(domain::TerminalErrorCase::invalidDirectory{});
    co_return terminal::TerminalWorkspaceLocation{found->second / directory, found->second.filename().string(), {}};
  }

 private:
  fs::path root_;
  std::unordered_map<domain::WorkspaceID, fs::path> folders_;
};

// A scripted tool with a process id, holding its terminal's foreground for the first `checks` looks only.
class ForwardingTool final : public ToolRunning {
 public:
  ForwardingTool(std::shared_ptr<ScriptedTool> tool, pid_t pid, int checks) : tool_(std::move(tool)), pid_(pid), checks_(checks) {}
  pid_t processGroup() const override { return pid_; }
  Async<bool> isRunning() override {
    if (checks_-- <= 0) co_return false;
    co_return co_await tool_->isRunning();
  }
  Async<void> start() override { return tool_->start(); }
  Async<std::expected<void, domain::TerminalError>> send(SessionInput input) override { return tool_->send(std::move(input)); }
  std::shared_ptr<ToolOutput> output(std::optional<std::uint64_t> from) override { return tool_->output(from); }
  Async<Outcome> stop(childprocess::ProcessTreeTerminator terminator) override { return tool_->stop(terminator); }
  Async<domain::TerminalSessionState> exitState() override { return tool_->exitState(); }
  using ToolRunning::output;
  using ToolRunning::stop;

 private:
  std::shared_ptr<ScriptedTool> tool_;
  pid_t pid_;
  int checks_;
};

// Agent terminals: the tools running in them, what was opened, typed, closed and linked.
class ScriptedTerminals final : public AdoptableToolSource, public TerminalSessionOpening {
 public:
  struct Opened {
    domain::TerminalSessionID terminal;
    domain::WorkspaceID workspace;
    std::string folder;
    std::vector<std::string> command;
  };

  // Puts a tool running `command` into a new terminal.
  std::shared_ptr<ScriptedTool> run(domain::WorkspaceID workspace, std::vector<std::string> command,
                                    std::optional<domain::AISessionID> previous = std::nullopt,
                                    std::optional<std::int32_t> pid = std::nullopt, std::string title = "") {
    auto tool = std::make_shared<ScriptedTool>();
    std::shared_ptr<ToolRunning> process = tool;
    if (leaveAfterAdoption || pid) {
      process = std::make_shared<ForwardingTool>(tool, pid.value_or(0), leaveAfterAdoption ? 1 : 1 << 30);
    }
    offered.push_back(AdoptedTool(tool->terminalID, workspace, std::move(title), std::move(command),
                                  qv::SystemClock::shared().now(), process, pid, previous, previous.has_value()));
    return tool;
  }

  Async<std::vector<AdoptedTool>> adoptable() override {
    ++listings;
    if (unrecognisedListings > 0 && !opened.empty()) {
      // The opened tool shows through its interpreter for a while: its command names no known tool.
      --unrecognisedListings;
      auto listed = offered;
      for (auto& tool : listed) {
        if (tool.terminal == opened.back().terminal) tool.command.insert(tool.command.begin(), {"/usr/bin/env", "node"});
      }
      co_return listed;
    }
    co_return offered;
  }
  Async<void> link(domain::AISessionID session, std::int32_t processID, domain::TerminalSessionID terminal) override {
    links.push_back({session, processID, terminal});
    co_return;
  }
  Async<std::optional<domain::TerminalSessionID>> open(domain::WorkspaceID workspace, std::string folder,
                                                       std::vector<std::string> command) override {
    if (refuseOpen) co_return std::nullopt;
    std::optional<domain::TerminalSessionID> terminal;
    if (toolAppears) {
      started = run(workspace, command);
      if (afterOpen) afterOpen(started);
      terminal = offered.back().terminal;
      if (!adoptable_) offered.pop_back();
    } else {
      terminal = domain::TerminalSessionID{Uuid::random()};
    }
    opened.push_back({*terminal, workspace, folder, command});
    co_return terminal;
  }
  Async<bool> waitForForeground(domain::TerminalSessionID, std::string executable, std::chrono::milliseconds) override {
    waitedFor.push_back(executable);
    co_return toolAppears;
  }
  Async<void> close(domain::TerminalSessionID terminal) override {
    closed.push_back(terminal);
    std::erase_if(offered, [&terminal](const AdoptedTool& tool) { return tool.terminal == terminal; });
    co_return;
  }
  Async<bool> submit(std::string text, domain::TerminalSessionID) override {
    typed.push_back(text);
    co_return true;
  }

  // Tools of opened terminals are not offered for adoption.
  void hideOpenedTools() { adoptable_ = false; }

  std::vector<AdoptedTool> offered;
  std::vector<Opened> opened;
  std::vector<std::string> waitedFor;
  std::vector<domain::TerminalSessionID> closed;
  std::vector<std::string> typed;
  struct Link {
    domain::AISessionID session;
    std::int32_t processID;
    domain::TerminalSessionID terminal;
  };
  std::vector<Link> links;
  std::shared_ptr<ScriptedTool> started;
  // Called with the tool of each terminal opened, on the registry's thread.
  std::function<void(std::shared_ptr<ScriptedTool>)> afterOpen;
  bool refuseOpen = false;
  bool toolAppears = true;
  // Tools leave their terminal right after they were adopted.
  bool leaveAfterAdoption = false;
  // Listings in which the last opened terminal's tool is not recognisable yet.
  int unrecognisedListings = 0;
  int listings = 0;

 private:
  bool adoptable_ = true;
};

// The scripted adapter's reading of output, launching a shell script as its tool.
class ShellAdapter final : public AIToolAdapter {
 public:
  explicit ShellAdapter(std::string script, domain::AITool tool = fakeTool(), ToolChannel channel = ToolChannel::pipes)
      : tool_(std::move(tool)), script_(std::move(script)), channel_(channel) {}

  const domain::AITool& tool() const override { return tool_; }
  domain::AIToolCapabilities capabilities() const override { return capabilities_; }
  ApprovalTransport approvals() const override { return bridged ? ApprovalTransport::bridged : ApprovalTransport::inOutput; }
  bool readsForeignProcess() const override { return true; }
  std::optional<ToolDetection> detect() const override {
    if (!installed) return std::nullopt;
    return ToolDetection{"/bin/sh", domain::AIToolVersion{"1.2.3"}};
  }
  ProcessLaunchPlan launchPlan(const domain::WorkspacePath&, const std::string& task,
                               const std::optional<PermissionEndpoint>& endpoint,
                               const std::optional<std::string>& resumeKey) const override {
    std::lock_guard lock(mutex_);
    endpoints.push_back(endpoint);
    resumeKeys.push_back(resumeKey);
    return {executable, {"-c", script_, "tool", task}, {{"QV_TOOL_MARK", "plan"}}, channel_};
  }
  ParsedOutput parse(const OutputFragment& fragment, std::string_view screen, ParserState& state) const override {
    return scripted_.parse(fragment, screen, state);
  }
  SessionInput encodeResponse(const std::string& message, ParserState&) const override {
    return SessionInput{Bytes::fromText(message + "\n"), {}};
  }
  SessionInput encodeDecision(domain::ApprovalDecision decision, const PendingApproval& pending,
                              ParserState& state) const override {
    return scripted_.encodeDecision(decision, pending, state);
  }

  bool installed = true;
  bool bridged = false;
  std::string executable = "/bin/sh";
  domain::AIToolCapabilities capabilities_ = domain::AIToolCapabilities::generic;
  mutable std::mutex mutex_;
  mutable std::vector<std::optional<PermissionEndpoint>> endpoints;
  mutable std::vector<std::optional<std::string>> resumeKeys;

 private:
  domain::AITool tool_;
  ScriptedAdapter scripted_;
  std::string script_;
  ToolChannel channel_;
};

// A shell tool that says what it was asked, its mark from the plan, and each line it reads, asking for
// the next one each time.
inline constexpr const char* echoingTool =
    R"(echo "say task:$1"; echo "say mark:$QV_TOOL_MARK"; echo "ask next?"; )"
    R"(while read line; do echo "say got:$line"; echo "ask next?"; done)";

class RegistryFixture {
 public:
  explicit RegistryFixture(AISessions::Limits limits = {}, bool withOpener = true) {
    previousLogs_ = platform::setLogSink(logs);
    locator = std::make_shared<FolderLocator>(temporary.path() / "workspaces");
    workspace = locator->add("project");
    archive = std::make_shared<SessionArchive>(temporary.path() / "archive", SessionArchive::Limits{});
    bridge = PermissionBridge::make(context.get_executor(), temporary.path() / "bridge", temporary.path());
    setup.limits = limits;
    setup.locator = locator;
    setup.bridge = bridge;
    setup.archive = archive;
    setup.adoptable = terminals;
    if (withOpener) setup.opening = terminals;
    setup.knownTools = {KnownTool::make("fake", "Fake Tool", std::nullopt, TaskDeliveryCase::interactive{}),
                        KnownTool::make("claude", "Claude Code", "claude-bin", TaskDeliveryCase::positional{})};
    setup.clock = clock;
    setup.idle = domain::IdleDetector{std::chrono::seconds(30), std::chrono::seconds(30)};
    setup.environment = {{"PATH", "/usr/bin:/bin"}, {"QV_TOOL_MARK", "agent"}};
    // The scripted tools never draw a prompt: their tasks are typed at once.
    setup.taskReadiness = std::chrono::milliseconds(0);
    setup.home = temporary.path().string();
    useAdapters({adapter});
  }
  virtual ~RegistryFixture() {
    if (registry) run(registry->stopAll());
    registry.reset();
    settle();
    platform::setLogSink(previousLogs_);
  }

  void useAdapters(std::vector<SharedAdapter> adapters) {
    setup.registry = std::make_shared<AdapterRegistry>(std::move(adapters), AdapterRegistry::genericFallback());
  }
  AISessions& sessions() {
    if (!registry) registry = AISessions::make(context.get_executor(), setup);
    return *registry;
  }

  template <class T>
  T run(Async<T> operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  }
  void settle() { concurrency::testing::drain(context); }
  // Runs the context until `done` holds, for a generous while; real tools answer at their own pace.
  template <class Condition>
  bool waitUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      context.restart();
      context.run_one_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The texts of the session's assistant messages.
  std::vector<std::string> said(ToolSession& session) {
    std::vector<std::string> texts;
    for (const auto& entry : run(session.transcript())) {
      if (const auto* message = std::get_if<domain::TranscriptEntryCase::assistantMessage>(&entry)) {
        texts.push_back(message->text);
      }
    }
    return texts;
  }
  bool hasSaid(ToolSession& session, const std::string& text) {
    const auto texts = said(session);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  // A fake tool running in an agent terminal of the workspace, adopted by a refresh.
  std::pair<std::shared_ptr<ScriptedTool>, std::shared_ptr<ToolSession>> adopted(
      std::optional<domain::WorkspaceID> in = std::nullopt, std::vector<std::string> command = {"fake"},
      std::string title = "", std::optional<std::int32_t> pid = std::nullopt) {
    auto tool = terminals->run(in.value_or(workspace), std::move(command), std::nullopt, pid, std::move(title));
    run(sessions().refreshAdoptions());
    settle();
    const auto terminal = tool->terminalID;
    std::shared_ptr<ToolSession> session;
    for (const auto& listed : run(sessions().list())) {
      if (listed.origin() == domain::AISessionOrigin(domain::AISessionOriginCase::terminal{terminal})) {
        session = run(sessions().toolSession(listed.id()));
      }
    }
    return {tool, session};
  }
  // Ends the tool; its session finishes and is archived.
  void end(ScriptedTool& tool, std::int32_t status = 0) {
    tool.exit(status);
    settle();
  }
  ArchivedSession archivedRecord(std::string tool, std::optional<std::string> key, std::optional<std::string> directory,
                                 std::size_t entries = 1) {
    ArchivedSession record;
    record.id = Uuid::random();
    record.tool = std::move(tool);
    record.toolDisplayName = "Archived Tool";
    record.workspace = workspace.rawValue;
    record.title = "Earlier work";
    record.startedAt = clock->now();
    record.finishedAt = clock->now();
    record.outcome = ArchivedSession::Outcome::finished;
    record.resumeKey = std::move(key);
    record.directory = std::move(directory);
    for (std::size_t index = 0; index < entries; ++index) {
      record.entries.push_back(ArchivedEntry::from(domain::TranscriptEntryCase::assistantMessage{
          domain::EntryID{Uuid::random()}, "entry " + std::to_string(index), false, clock->now()}));
    }
    EXPECT_TRUE(archive->store(record));
    return record;
  }

  test::TemporaryFolder temporary;
  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FolderLocator> locator;
  domain::WorkspaceID workspace;
  std::shared_ptr<SessionArchive> archive;
  std::shared_ptr<PermissionBridge> bridge;
  std::shared_ptr<ScriptedTerminals> terminals = std::make_shared<ScriptedTerminals>();
  std::shared_ptr<ShellAdapter> adapter = std::make_shared<ShellAdapter>(echoingTool);
  AISessions::Setup setup;
  std::shared_ptr<AISessions> registry;
  std::shared_ptr<platform::RecordingLogSink> logs = std::make_shared<platform::RecordingLogSink>();

 private:
  std::shared_ptr<platform::LogSink> previousLogs_;
};

}  // namespace qv::ai::testing
