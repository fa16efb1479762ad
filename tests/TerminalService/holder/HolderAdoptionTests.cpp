// The registry with a real holder: shells open in the holder, are handed to it at stop and adopted by
// the next registry with their output and metadata; records without metadata get the fallbacks; a
// lost holder ends its sessions and new ones start in the agent.
#include "TerminalService/TerminalSessions.h"
#include "TerminalService/holder/HolderFixture.h"
#include "TerminalService/holder/HolderLink.h"

#include <set>

namespace qv::terminal::testing {
namespace {

using concurrency::Async;
using domain::TerminalError;
namespace State = domain::TerminalSessionStateCase;

class OneWorkspace final : public TerminalWorkspaceLocating {
 public:
  explicit OneWorkspace(fs::path root) : root_(std::move(root)) {}
  Async<std::optional<TerminalWorkspaceLocation>> location(domain::WorkspaceID workspace) override {
    if (workspace != known) co_return std::nullopt;
    co_return TerminalWorkspaceLocation{root_, "Project", sandbox};
  }
  Async<std::expected<std::optional<TerminalWorkspaceLocation>, TerminalError>> location(domain::WorkspaceID workspace,
                                                                                          std::string) override {
    co_return co_await location(workspace);
  }
  domain::WorkspaceID known{Uuid::random()};
  SandboxProfile sandbox;

 private:
  fs::path root_;
};

class HolderAdoptionTest : public HolderFixture {
 protected:
  void TearDown() override {
    for (auto& registry : registries) await(registry->terminateAll(domain::TerminationReason::agentShutdown));
    registries.clear();
    HolderFixture::TearDown();
  }

  std::shared_ptr<TerminalSessions> makeRegistry() {
    if (!locator) locator = std::make_shared<OneWorkspace>(folder);
    auto maker = [](std::string directory, domain::TerminalSize size, std::int64_t scrollback,
                    const SandboxProfile& sandbox) {
      PTYConfiguration configuration;
      configuration.executable = "/bin/sh";
      configuration.arguments = {"sh"};
      if (!sandbox.isUnrestricted()) {
        configuration.executable = std::string(SandboxProfile::executable);
        configuration.arguments = sandbox.launch("/bin/sh");
        configuration.isSandboxed = true;
      }
      configuration.environment = {{"PATH", "/usr/bin:/bin"}, {"PS1", "$ "}};
      configuration.workingDirectory = std::move(directory);
      configuration.size = size;
      configuration.scrollbackBytes = scrollback;
      configuration.shellFamily = domain::ShellFamily::fish;
      return configuration;
    };
    TerminalSessions::Limits limits;
    auto registry = concurrency::makeActor<TerminalSessions>(
        context.get_executor(), locator, limits,
        concurrency::makeActor<ResizeCoalescer>(context.get_executor(), std::chrono::milliseconds(50)),
        [] { return SystemClock::shared().now(); }, std::nullopt, nullptr, maker);
    registries.push_back(registry);
    return registry;
  }

  // A registry attached to a fresh connection; the number adopted.
  std::int64_t attach(const std::shared_ptr<TerminalSessions>& registry) {
    auto connected = connect();
    EXPECT_TRUE(connected) << (connected ? "" : describe(connected.error()));
    if (!connected) return -1;
    lastHeld.clear();
    for (const auto& held : connected->second) lastHeld.push_back(held.record);
    return await(registry->attachHolder(connected->first, std::move(connected->second)));
  }

  std::string outputOf(const std::shared_ptr<TerminalSessions>& registry, domain::TerminalSessionID id) {
    auto bytes = await(registry->recentOutput(id, 1 << 16));
    return std::string(bytes.data.begin(), bytes.data.end());
  }

  std::shared_ptr<OneWorkspace> locator;
  std::vector<std::shared_ptr<TerminalSessions>> registries;
  std::vector<HeldSessionRecord> lastHeld;
};

TEST_F(HolderAdoptionTest, AStopHandsSessionsOverAndTheNextAgentAdoptsThemWithNothingLost) {
  startHolder();
  auto first = makeRegistry();
  EXPECT_EQ(attach(first), 0);
  auto opened = await(first->open(locator->known, std::nullopt, {100, 30}));
  ASSERT_TRUE(opened);
  auto session = *await(first->lookup(opened->id));
  EXPECT_TRUE(session->hasHolderLink());
  const pid_t shell = session->processID();
  EXPECT_EQ(await(first->sessionsAtRisk()), 0);
  ASSERT_TRUE(await(session->write(Bytes::fromText("printf '\\033]0;Built\\007\\033[?2004h'; echo one-$((20+22)); "
                                                   "sleep 0.4; echo two-$((40+2))\n"))));
  ASSERT_TRUE(eventually([&] { return outputOf(first, opened->id).find("one-42") != std::string::npos; }));
  const HeldToolLink tool{Uuid::random(), 4242};
  await(first->setToolLink(tool, opened->id));
  ASSERT_TRUE(await(first->handOffAllToHolder()));
  EXPECT_EQ(await(first->count()), 0);
  EXPECT_FALSE(await(first->hasUsableHolder()));

  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  auto second = makeRegistry();
  ASSERT_EQ(attach(second), 1);
  ASSERT_EQ(lastHeld.size(), 1u);
  EXPECT_TRUE(lastHeld[0].handedOff);
  EXPECT_FALSE(lastHeld[0].dropped);
  EXPECT_EQ(lastHeld[0].columns, 100);
  // Numbering runs on without a gap from the first agent's chunks to the holder's.
  for (std::size_t index = 1; index < lastHeld[0].chunks.size(); ++index) {
    EXPECT_EQ(lastHeld[0].chunks[index].sequence, lastHeld[0].chunks[index - 1].sequence + 1);
  }
  auto adopted = await(second->lookup(opened->id));
  ASSERT_TRUE(adopted);
  EXPECT_EQ((*adopted)->processID(), shell);
  EXPECT_TRUE((*adopted)->isRecovered());
  const std::string output = outputOf(second, opened->id);
  EXPECT_NE(output.find("one-42"), std::string::npos);
  EXPECT_NE(output.find("two-42"), std::string::npos);
  const auto snapshot = await((*adopted)->snapshot());
  EXPECT_EQ(snapshot.title, "Built");
  EXPECT_EQ(snapshot.workspace, locator->known);
  EXPECT_EQ(snapshot.shellFamily, domain::ShellFamily::fish);
  EXPECT_EQ(snapshot.createdAt, opened->createdAt);
  EXPECT_EQ(await((*adopted)->toolLink()), tool);
  const auto metadata = await((*adopted)->heldMetadata());
  EXPECT_NE(metadata.modes->find("\x1b[?2004h"), std::string::npos);
  // Typing reaches the same shell.
  ASSERT_TRUE(await((*adopted)->write(Bytes::fromText("echo three-$$\n"))));
  ASSERT_TRUE(eventually([&] {
    return outputOf(second, opened->id).find("three-" + std::to_string(shell)) != std::string::npos;
  }));
}

// Under the sandbox tool the shell is the tool's child: the holder learns the shell's own id, so a shell
// waiting at its prompt is idle, before and after a hand-off.
TEST_F(HolderAdoptionTest, ASandboxedShellInTheHolderIsIdleAtItsPrompt) {
  if (!SandboxProfile::isAvailable()) GTEST_SKIP() << "the sandbox tool cannot run here";
  startHolder();
  locator = std::make_shared<OneWorkspace>(folder);
  locator->sandbox = SandboxProfile({folder.string()}, {});
  auto first = makeRegistry();
  EXPECT_EQ(attach(first), 0);
  auto opened = await(first->open(locator->known, std::nullopt, {80, 24}));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->isSandboxed);
  auto session = *await(first->lookup(opened->id));
  ASSERT_TRUE(session->hasHolderLink());
  ASSERT_TRUE(await(session->write(Bytes::fromText("echo ready-$((3 * 3))\n"))));
  ASSERT_TRUE(eventually([&] { return outputOf(first, opened->id).find("ready-9") != std::string::npos; }));
  EXPECT_FALSE(await(session->hasForegroundWork()));
  ASSERT_TRUE(await(session->write(Bytes::fromText("sleep 30\n"))));
  EXPECT_TRUE(eventually([&] { return await(session->hasForegroundWork()); }));
  ASSERT_TRUE(await(session->write(Bytes{0x03})));
  EXPECT_TRUE(eventually([&] { return !await(session->hasForegroundWork()); }));

  ASSERT_TRUE(await(first->handOffAllToHolder()));
  auto second = makeRegistry();
  ASSERT_EQ(attach(second), 1);
  ASSERT_TRUE(lastHeld[0].shellProcessID.has_value());
  EXPECT_NE(*lastHeld[0].shellProcessID, lastHeld[0].processID);
  auto adopted = await(second->lookup(opened->id));
  ASSERT_TRUE(adopted);
  EXPECT_FALSE(await((*adopted)->snapshot()).hasForegroundWork);
}

TEST_F(HolderAdoptionTest, RecordsWithoutUsableMetadataGetTheFallbacks) {
  startHolder();
  auto registry = makeRegistry();
  auto connected = connect();
  ASSERT_TRUE(connected);
  struct Case {
    std::string metadata;
    std::int64_t columns;
    std::int64_t rows;
    std::optional<std::int32_t> exitCode;
    std::string title;
    domain::TerminalSize size;
    domain::ShellFamily family;
  };
  HeldSessionMetadata zsh;
  zsh.workspace = Uuid::random();
  zsh.workspaceName = "Work";
  zsh.shellFamily = "zsh";
  zsh.createdAt = timestampFromMicroseconds(1'700'000'000'000'000);
  auto zshText = encodeHeldMetadata(zsh);
  const std::vector<Case> cases{
      {"", 0, 50, std::nullopt, "Recovered session", {80, 24}, domain::ShellFamily::unknown},
      {"not json", 120, 40, 3, "Recovered session", {120, 40}, domain::ShellFamily::unknown},
      {std::string(zshText.data.begin(), zshText.data.end()), 120, 40, std::nullopt, "Work", {120, 40}, domain::ShellFamily::unknown},
  };
  std::vector<HeldSession> held;
  for (const auto& test : cases) {
    auto shell = spawnShell(sleeper());
    ASSERT_TRUE(shell);
    children.push_back(shell->processID);
    HeldSessionRecord record;
    record.id = Uuid::random();
    record.processID = shell->processID;
    record.nextSequence = 7;
    record.chunks = {{5, Bytes::fromText("five")}, {6, Bytes::fromText("six")}};
    record.metadata = Bytes::fromText(test.metadata);
    record.exitCode = test.exitCode;
    record.columns = test.columns;
    record.rows = test.rows;
    held.push_back(HeldSession{record, std::move(shell->descriptor)});
  }
  std::vector<Uuid> ids;
  for (const auto& session : held) ids.push_back(session.record.id);
  ASSERT_EQ(await(registry->attachHolder(connected->first, std::move(held))), 3);
  std::set<Uuid> workspaces;
  for (std::size_t index = 0; index < cases.size(); ++index) {
    auto session = await(registry->lookup(domain::TerminalSessionID{ids[index]}));
    ASSERT_TRUE(session);
    const auto snapshot = await((*session)->snapshot());
    EXPECT_EQ(snapshot.title, cases[index].title) << index;
    EXPECT_EQ(snapshot.size, cases[index].size) << index;
    EXPECT_EQ(snapshot.shellFamily, cases[index].family) << index;
    EXPECT_FALSE(snapshot.isSandboxed);
    if (cases[index].exitCode) {
      EXPECT_EQ(snapshot.state, domain::TerminalSessionState(State::exited{*cases[index].exitCode})) << index;
    } else {
      EXPECT_EQ(snapshot.state, domain::TerminalSessionState(State::running{})) << index;
    }
    EXPECT_EQ(await((*session)->lastSequence()), 6u);
    workspaces.insert(snapshot.workspace.rawValue);
  }
  EXPECT_EQ(workspaces.size(), 3u);
}

TEST_F(HolderAdoptionTest, ALostHolderEndsItsSessionsAndNewOnesStartInTheAgent) {
  startHolder();
  auto registry = makeRegistry();
  EXPECT_EQ(attach(registry), 0);
  auto held = await(registry->open(locator->known, std::nullopt, {80, 24}));
  ASSERT_TRUE(held);
  auto states = registry->stateEvents();
  // The holder goes away: its shells get SIGHUP and the connection drops.
  await(holder->stop());
  ASSERT_TRUE(eventually([&] {
    auto session = await(registry->lookup(held->id));
    return session && await((*session)->state()) ==
                          domain::TerminalSessionState(State::terminated{domain::TerminationReason::agentShutdown});
  }));
  EXPECT_FALSE(await(registry->hasUsableHolder()));
  auto direct = await(registry->open(locator->known, std::nullopt, {80, 24}));
  ASSERT_TRUE(direct);
  auto session = await(registry->lookup(direct->id));
  EXPECT_FALSE((*session)->hasHolderLink());
  EXPECT_EQ(await(registry->sessionsAtRisk()), 1);
  // Without a holder the stop has nothing to hand over.
  EXPECT_FALSE(await(registry->handOffAllToHolder()));
  EXPECT_EQ(await(registry->count()), 2);
}

}  // namespace
}  // namespace qv::terminal::testing
