// The session registry over real shells: open and its failures, listing, close, the sweep and bulk
// ends, with the events watchers follow.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <thread>

#include "TerminalService/TerminalSessions.h"
#include "core/Uuid.h"
#include "support/Awaiting.h"

namespace qv::terminal {
namespace {

namespace fs = std::filesystem;
using concurrency::Async;
using domain::TerminalError;
namespace TerminalErrorCase = domain::TerminalErrorCase;

class FakeLocator final : public TerminalWorkspaceLocating {
 public:
  explicit FakeLocator(fs::path root) : root_(std::move(root)) {}
  Async<std::optional<TerminalWorkspaceLocation>> location(domain::WorkspaceID workspace) override {
    if (workspace != known) co_return std::nullopt;
    co_return TerminalWorkspaceLocation{root_, "Project", {}};
  }
  Async<std::expected<std::optional<TerminalWorkspaceLocation>, TerminalError>> location(domain::WorkspaceID workspace,
                                                                                          std::string directory) override {
    if (directory.find("..") != std::string::npos || !fs::is_directory(root_ / directory)) {
      co_return std::unexpected(TerminalErrorCase::invalidDirectory{});
    }
    if (workspace != known) co_return std::nullopt;
    co_return TerminalWorkspaceLocation{root_ / directory, "Project", {}};
  }
  domain::WorkspaceID known{qv::Uuid::random()};

 private:
  fs::path root_;
};

class TerminalSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("qv-registry-" + qv::Uuid::random().text());
    fs::create_directories(folder / "ws/sub");
    fs::create_directories(folder / "spill/old-launch");
    locator = std::make_shared<FakeLocator>(folder / "ws");
    for (int index = 0; index < 2; ++index) threads.emplace_back([this] { context.run(); });
  }
  void TearDown() override {
    await(registry->terminateAll(domain::TerminationReason::agentShutdown));
    registry.reset();
    work.reset();
    context.stop();
    for (auto& thread : threads) thread.join();
    fs::remove_all(folder);
  }
  template <class T>
  T await(Async<T> operation) {
    return qv::testing::awaitOn(context.get_executor(), std::move(operation));
  }

  void makeRegistry(TerminalSessions::Limits limits) {
    limits.spillDirectory = folder / "spill";
    auto maker = [](std::string directory, domain::TerminalSize size, std::int64_t scrollback, const SandboxProfile&) {
      PTYConfiguration configuration;
      configuration.executable = "/bin/sh";
      configuration.arguments = {"sh"};
      configuration.environment = {{"PATH", "/usr/bin:/bin"}, {"PS1", "$ "}};
      configuration.workingDirectory = std::move(directory);
      configuration.size = size;
      configuration.scrollbackBytes = scrollback;
      configuration.shellFamily = domain::ShellFamily::posix;
      return configuration;
    };
    registry = concurrency::makeActor<TerminalSessions>(
        context.get_executor(), locator, limits,
        concurrency::makeActor<ResizeCoalescer>(context.get_executor(), std::chrono::milliseconds(50)),
        [] { return qv::SystemClock::shared().now(); }, TerminalLinkShim{folder / "links"}, nullptr, maker,
        concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.terminal-test", 2));
  }

  // The next event of a stream, waited for on the context.
  template <class T>
  std::optional<T> nextOf(concurrency::AsyncStream<T>& stream) {
    auto value = await([](concurrency::AsyncStream<T>* events) -> Async<std::optional<T>> {
      auto next = co_await events->next();
      co_return next;
    }(&stream));
    return value;
  }

  fs::path folder;
  std::shared_ptr<FakeLocator> locator;
  asio::io_context context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
  std::vector<std::thread> threads;
  std::shared_ptr<TerminalSessions> registry;
};

TEST_F(TerminalSessionsTest, OpensListsAndRefusesWhatItCannotOpen) {
  TerminalSessions::Limits limits;
  limits.maxSessions = 2;
  makeRegistry(limits);
  const auto first = await(registry->open(locator->known, std::nullopt, {80, 24}));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->title, "Project");
  const auto second = await(registry->open(locator->known, "sub", {80, 24}));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(await(registry->open(locator->known, "", {80, 24})).error(), TerminalError{TerminalErrorCase::tooManySessions{2}});
  const auto listed = await(registry->sessions());
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].id, first->id);
  EXPECT_EQ(await(registry->liveCount()), 2);
  EXPECT_TRUE(await(registry->isAlive(first->id)));
  EXPECT_TRUE(await(registry->recentOutput(domain::TerminalSessionID{qv::Uuid::random()}, 100)).empty());
  const domain::TerminalSessionID unknown{qv::Uuid::random()};
  EXPECT_EQ(await(registry->close(unknown)).error(), TerminalError{TerminalErrorCase::sessionNotFound{unknown}});
  ASSERT_TRUE(await(registry->close(first->id)).has_value());
  EXPECT_EQ(await(registry->open(locator->known, "../escape", {80, 24})).error(), TerminalError{TerminalErrorCase::invalidDirectory{}});
  const domain::WorkspaceID missing{qv::Uuid::random()};
  EXPECT_EQ(await(registry->open(missing, std::nullopt, {80, 24})).error(), TerminalError{TerminalErrorCase::workspaceUnavailable{missing}});
  // The spill folders of earlier launches go; this launch's is not made until something spills.
  for (int attempt = 0; attempt < 100 && fs::exists(folder / "spill/old-launch"); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists(folder / "spill/old-launch"));
  // The link shim was installed and the session got a token.
  EXPECT_TRUE(fs::exists(folder / "links/bin/xdg-open"));
}

TEST_F(TerminalSessionsTest, EndsAreAnnouncedByStateThenRemoval) {
  TerminalSessions::Limits limits;
  limits.idleTimeout = std::chrono::seconds(0);
  makeRegistry(limits);
  auto states = registry->stateEvents();
  auto removals = registry->removals();
  const auto closed = await(registry->open(locator->known, std::nullopt, {80, 24}));
  ASSERT_TRUE(closed.has_value());
  ASSERT_TRUE(await(registry->close(closed->id)).has_value());
  auto state = nextOf(states);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->session, closed->id.rawValue);
  EXPECT_EQ(state->state.kind, contracts::TerminalSessionStateDTO::Kind::terminated);
  EXPECT_EQ(nextOf(removals), closed->id);

  // An idle session ended by the sweep: its final state, then its removal.
  const auto idle = await(registry->open(locator->known, std::nullopt, {80, 24}));
  ASSERT_TRUE(idle.has_value());
  await(registry->sweep());
  state = nextOf(states);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->session, idle->id.rawValue);
  EXPECT_EQ(state->state.reason, contracts::TerminationReasonDTO::idleTimeout);
  EXPECT_EQ(nextOf(removals), idle->id);
  EXPECT_EQ(await(registry->count()), 0);

  // Removing a workspace ends its sessions the same way.
  const auto inWorkspace = await(registry->open(locator->known, std::nullopt, {80, 24}));
  ASSERT_TRUE(inWorkspace.has_value());
  await(registry->closeSessions(locator->known));
  state = nextOf(states);
  EXPECT_EQ(state->state.reason, contracts::TerminationReasonDTO::workspaceRemoved);
  EXPECT_EQ(nextOf(removals), inWorkspace->id);
}

TEST_F(TerminalSessionsTest, SweepKeepsWatchedAndBusySessions) {
  TerminalSessions::Limits limits;
  limits.idleTimeout = std::chrono::seconds(0);
  makeRegistry(limits);
  const auto watched = await(registry->open(locator->known, std::nullopt, {80, 24}));
  ASSERT_TRUE(watched.has_value());
  auto session = await(registry->lookup(watched->id));
  ASSERT_TRUE(session.has_value());
  auto stream = await((*session)->subscribe(std::nullopt, nullptr, false, false));
  await(registry->sweep());
  EXPECT_EQ(await(registry->count()), 1);
  await(registry->setIdleTimeout(std::nullopt));
  EXPECT_EQ(await(registry->count()), 1);
}

}  // namespace
}  // namespace qv::terminal
