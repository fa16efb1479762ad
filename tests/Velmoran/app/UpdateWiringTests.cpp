// The self-update as the headless owner meets it: the status line of each state, which lines are update
// commands, and the launch's deployment file and arguments.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "Velmoran/app/ApplicationEntry.h"
#include "Velmoran/app/UpdateWiring.h"

namespace qv::app {
namespace {

namespace Case = agent::UpdateStateCase;
namespace Failure = agent::UpdateFailureCase;

agent::AvailableUpdate offered() {
  return {manifest::ProductVersion{0, 2, 0}, *domain::Url::parse("https://updates.example/agent-0.2.0.tar.gz"),
          std::string(64, 'a'), std::nullopt};
}

TEST(UpdateWiring, EachStateHasItsLine) {
  struct Row {
    agent::UpdateState state;
    bool canRollBack;
    std::string line;
  };
  const agent::ReadyUpdate ready{offered(), "/tmp/bundle"};
  const std::vector<Row> rows{
      {Case::unknown{}, false, "update: not checked\n"},
      {Case::upToDate{}, true, "update: up to date (update rollback restores the previous version)\n"},
      {Case::available{offered()}, false, "update: 0.2.0 is offered\n"},
      {Case::ready{ready}, false, "update: 0.2.0 is ready to install\n"},
      {Case::installed{offered()}, false, "update: 0.2.0 is installed; restart to run it (update restart)\n"},
      {Case::failed{offered(), Failure::sessionsActive{2}}, false,
       "update: failed for 0.2.0: sessionsActive: 2 sessions would end\n"},
      {Case::failed{offered(), Failure::digestMismatch{}}, false, "update: failed for 0.2.0: digestMismatch\n"},
      {Case::failed{std::nullopt, Failure::nothingToRollBackTo{}}, false, "update: failed: nothingToRollBackTo\n"},
      {Case::failed{offered(), Failure::differentTeam{"other", "ours"}}, false,
       "update: failed for 0.2.0: differentTeam: other instead of ours\n"},
  };
  for (const auto& row : rows) {
    AgentUpdateStatus status;
    status.state = row.state;
    status.canRollBack = row.canRollBack;
    EXPECT_EQ(UpdateWiring::statusLine(status), row.line);
  }
}

TEST(UpdateWiring, OnlyTheUpdateCommandsAreTaken) {
  asio::io_context context;
  std::vector<std::string> printed;
  auto print = [&printed](const std::string& text) { printed.push_back(text); };
  for (const std::string line : {"update", "update install", "update install --force", "update restart",
                                 "update rollback"}) {
    EXPECT_TRUE(UpdateWiring::headlessCommand(line, context.get_executor(), nullptr, nullptr, print)) << line;
  }
  EXPECT_EQ(printed, std::vector<std::string>(5, "update: updates are not available\n"));
  for (const std::string line : {"updates", "update now", "update install --forced", "update rollback please"}) {
    EXPECT_FALSE(UpdateWiring::headlessCommand(line, context.get_executor(), nullptr, nullptr, print)) << line;
  }
}

TEST(ApplicationEntry, TheDeploymentFileAndTheLaunchsArgumentsAreKept) {
  const std::vector<std::string> arguments{"/bin/agent", "--headless", "--deployment", "/tmp/contours.json"};
  const auto options = launchOptions(arguments);
  EXPECT_EQ(options.deploymentFile, "/tmp/contours.json");
  EXPECT_EQ(options.arguments, arguments);
  EXPECT_FALSE(launchOptions(std::vector<std::string>{"/bin/agent", "--deployment"}).deploymentFile);

  LaunchOptions unreadable;
  unreadable.deploymentFile = "/nonexistent/deployment.json";
  EXPECT_FALSE(installDeployment(unreadable));
  EXPECT_TRUE(installDeployment(LaunchOptions{}));
}

}  // namespace
}  // namespace qv::app
