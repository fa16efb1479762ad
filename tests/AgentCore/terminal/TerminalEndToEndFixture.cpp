// The terminal end-to-end fixture's steps, compiled once for every unit of these tests.
#include "TerminalEndToEnd.h"

#include <filesystem>

#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceTerminalLocator.h"
#include "FileService/WorkspaceStorage.h"

namespace qv::agent {

namespace fs = std::filesystem;
using concurrency::Async;
using qv::testing::Screen;
using qv::testing::SimulatedStream;
using wire::MessageType;

void TerminalEndToEnd::SetUp() {
  fs::create_directories(folder.path() / "project/sub");
  fs::create_directories(folder.path() / "readonly/scratch");
  workspaces = std::make_shared<WorkspaceRegistry>(
      std::make_shared<files::FileWorkspaceStorage>(folder.path() / "workspaces.json"),
      std::make_shared<FolderBookmarks>(), std::make_shared<files::SystemFileSystem>());
  project = workspaces->add(folder.path() / "project", "Project", domain::AccessPolicy::readWrite)->id;
  auto scratch = domain::AccessRule::fromPath("scratch", domain::AccessMode::readWrite);
  readOnly = workspaces->add(folder.path() / "readonly", "Shelf",
                             domain::AccessPolicy::build(domain::AccessMode::readOnly, {*scratch}))->id;
}

void TerminalEndToEnd::TearDown() {
  devices.closeAll();
  if (registry) agent.run(registry->terminateAll(domain::TerminationReason::agentShutdown));
}

void TerminalEndToEnd::start(terminal::TerminalSessions::Limits limits) {
  limits.spillDirectory = folder.path() / "spill";
  auto locator = std::make_shared<WorkspaceTerminalLocator>(
      workspaces, std::make_shared<PathGuard>(std::make_shared<files::SystemFileSystem>()),
      std::make_shared<files::SystemFileSystem>(),
      concurrency::BlockingIOExecutor::make(agent.executor(), "quorvantel.locator-e2e", 1));
  auto maker = [shell = shell](std::string directory, domain::TerminalSize size, std::int64_t scrollback,
                               const terminal::SandboxProfile& sandbox) {
    terminal::PTYConfiguration configuration;
    const std::string program = *shell;
    configuration.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", directory}, {"TERM", "xterm-256color"},
                                 {"PS1", "$ "}, {"LANG", "C.UTF-8"}};
    if (sandbox.isUnrestricted()) {
      configuration.executable = program;
      configuration.arguments = {program};
    } else {
      configuration.executable = std::string(terminal::SandboxProfile::executable);
      configuration.arguments = sandbox.launch(program);
      configuration.isSandboxed = true;
    }
    if (sandbox.isUnrestricted()) {
      if (program.ends_with("bash")) configuration.arguments.insert(configuration.arguments.end(), {"--noprofile", "--norc"});
      if (program.ends_with("zsh")) configuration.arguments.push_back("-f");
      if (program.ends_with("fish")) configuration.arguments.push_back("--no-config");
    }
    configuration.workingDirectory = std::move(directory);
    configuration.size = size;
    configuration.scrollbackBytes = scrollback;
    configuration.shellFamily = domain::shellFamily(program);
    return configuration;
  };
  registry = concurrency::makeActor<terminal::TerminalSessions>(
      agent.executor(), locator, limits,
      concurrency::makeActor<terminal::ResizeCoalescer>(agent.executor(), std::chrono::milliseconds(50)),
      [] { return SystemClock::shared().now(); }, terminal::TerminalLinkShim{folder.path() / "links"}, nullptr, maker,
      concurrency::BlockingIOExecutor::make(agent.executor(), "quorvantel.terminal-e2e", 2));
  service = std::make_shared<TerminalAgentService>(
      registry, []() -> Async<std::unordered_set<domain::TerminalSessionID>> {
        co_return std::unordered_set<domain::TerminalSessionID>{};
      });
  agent.registerService(service);
  device = devices.greeted(agent.pairedDevice());
}

contracts::TerminalSessionDTO TerminalEndToEnd::open(domain::WorkspaceID workspace, std::optional<std::string> directory,
                                                     contracts::TerminalSizeDTO size) {
  auto opened = request<contracts::TerminalSessionDTO>(MessageType::openTerminal,
                                                       contracts::OpenSessionRequest{workspace.rawValue, directory, size});
  if (!opened) throw std::runtime_error(opened.error().text());
  return *opened;
}

std::unique_ptr<SimulatedStream> TerminalEndToEnd::attach(const Uuid& session, bool acceptsLinks) {
  auto stream = devices.await(device->stream(
      MessageType::attachTerminal, contracts::AttachSessionRequest{session, std::nullopt, acceptsLinks, true}));
  if (!stream) throw std::runtime_error(stream.error().text());
  return std::move(*stream);
}

void TerminalEndToEnd::type(const SimulatedStream& stream, std::string_view text) {
  ASSERT_TRUE(qv::testing::typeInto(devices, *device, stream, text));
}

void TerminalEndToEnd::readUntil(SimulatedStream& stream, Screen& screen, const std::function<bool(const Screen&)>& until,
                                 std::chrono::milliseconds limit) {
  qv::testing::readUntil(devices, stream, screen, until, limit);
}

void TerminalEndToEnd::readUntilText(SimulatedStream& stream, Screen& screen, std::string_view text) {
  qv::testing::readUntilText(devices, stream, screen, text);
}

TerminalEndToEnd::Producing TerminalEndToEnd::startProducing() {
  Producing producing{open(project), nullptr, {}};
  producing.stream = attach(producing.session.id);
  type(*producing.stream, "for i in $(seq 1 120); do echo line-$i; sleep 0.02; done\n");
  readUntilText(*producing.stream, producing.shown, "line-20\r\n");
  return producing;
}

}  // namespace qv::agent
