// A terminal session registry over real shells in a private folder, and an io_context to drive it, for the
// terminal service's tests.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "TerminalService/TerminalSessions.h"
#include "core/Uuid.h"
#include "support/Awaiting.h"
#include "support/TemporaryFolder.h"

namespace qv::agent::testing {

// One workspace whose root is the folder "ws"; any folder inside it opens, nothing else does.
class FolderLocator final : public terminal::TerminalWorkspaceLocating {
 public:
  explicit FolderLocator(std::filesystem::path root) : root_(std::move(root)) {}
  concurrency::Async<std::optional<terminal::TerminalWorkspaceLocation>> location(domain::WorkspaceID workspace) override {
    if (workspace != known) co_return std::nullopt;
    co_return terminal::TerminalWorkspaceLocation{root_, "Project", {}};
  }
  concurrency::Async<std::expected<std::optional<terminal::TerminalWorkspaceLocation>, domain::TerminalError>> location(
      domain::WorkspaceID workspace, std::string directory) override {
    if (directory.find("..") != std::string::npos || !std::filesystem::is_directory(root_ / directory))
      co_return std::unexpected(domain::TerminalErrorCase::invalidDirectory{});
    if (workspace != known) co_return std::nullopt;
    co_return terminal::TerminalWorkspaceLocation{root_ / directory, directory, {}};
  }
  domain::WorkspaceID known{qv::Uuid::random()};

 private:
  std::filesystem::path root_;
};

class TerminalRig {
 public:
  explicit TerminalRig(terminal::TerminalSessions::Limits limits = {}) {
    std::filesystem::create_directories(folder.path() / "ws/sub");
    locator = std::make_shared<FolderLocator>(folder.path() / "ws");
    for (int index = 0; index < 2; ++index) threads.emplace_back([this] { context.run(); });
    limits.spillDirectory = folder.path() / "spill";
    auto maker = [](std::string directory, domain::TerminalSize size, std::int64_t scrollback,
                    const terminal::SandboxProfile&) {
      terminal::PTYConfiguration configuration;
      configuration.executable = "/bin/sh";
      configuration.arguments = {"sh"};
      configuration.environment = {{"PATH", "/usr/bin:/bin"}, {"PS1", "$ "}, {"HOME", directory}};
      configuration.workingDirectory = std::move(directory);
      configuration.size = size;
      configuration.scrollbackBytes = scrollback;
      configuration.shellFamily = domain::ShellFamily::posix;
      return configuration;
    };
    registry = concurrency::makeActor<terminal::TerminalSessions>(
        context.get_executor(), locator, limits,
        concurrency::makeActor<terminal::ResizeCoalescer>(context.get_executor(), std::chrono::milliseconds(50)),
        [] { return qv::SystemClock::shared().now(); }, terminal::TerminalLinkShim{folder.path() / "links"}, nullptr,
        maker, concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.terminal-test", 2));
  }
  ~TerminalRig() {
    await(registry->terminateAll(domain::TerminationReason::agentShutdown));
    registry.reset();
    work.reset();
    for (auto& thread : threads) thread.join();
  }

  template <class T>
  T await(concurrency::Async<T> operation) {
    return qv::testing::awaitOn(context.get_executor(), std::move(operation));
  }

  domain::TerminalSession open(std::optional<std::string> directory = std::nullopt) {
    auto opened = await(registry->open(locator->known, std::move(directory), {80, 24}));
    if (!opened) throw std::runtime_error("the test session did not open");
    return *opened;
  }

  test::TemporaryFolder folder;
  std::shared_ptr<FolderLocator> locator;
  asio::io_context context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
  std::vector<std::thread> threads;
  std::shared_ptr<terminal::TerminalSessions> registry;
};

}  // namespace qv::agent::testing
