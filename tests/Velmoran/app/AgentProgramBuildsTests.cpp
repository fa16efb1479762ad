// Build watching in the agent's real program killed outright in the middle of a poll cycle: the next start
// reads the accounts and both watchlists, announces no run twice, and a damaged watchlist is set aside and
// reported.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "AgentProgram.h"
#include "CICDKit/TokenStore.h"
#include "ProgramDevices.h"
#include "contracts/BuildWatchContracts.h"
#include "contracts/NotificationPayload.h"
#include "core/Coder.h"
#include "platform/secrets/SecretStore.h"
#include "support/DeviceSimulator.h"
#include "support/ProviderStandIn.h"
#include "support/TemporaryFolder.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using wire::MessageType;
namespace fs = std::filesystem;

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(AgentProgramBuilds, AKillDuringAPollCycleLosesNoFileAndTheNextStartAnnouncesNoRunTwice) {
  test::TemporaryFolder home;
  HoldersBelow holders(home.path());
  qv::testing::SimulatedDevices devices;
  qv::testing::SimulatedDevice phone;
  pairThenQuit(home.path(), devices, phone);
  if (::testing::Test::HasFatalFailure()) return;

  // The stand-in plays GitHub: workflow 11 last failed in run 503, and run 401 of workflow 12 passed.
  test::ProviderStandIn standIn;
  test::TemporaryFolder stateFolder;
  {
    const char* source = std::getenv("QV_SOURCE_DIR");
    std::ifstream in(fs::path(source ? source : ".") / "tests/CICDKit/golden/github-api/state.json");
    auto state = qv::parseJson(std::string(std::istreambuf_iterator<char>(in), {})).value();
    for (auto& run : state["runs"]["octo/app"]) {
      if (run["id"] != 401) continue;
      run["status"] = "completed";
      run["conclusion"] = "success";
    }
    std::ofstream(stateFolder.path() / "state.json") << state.dump();
    standIn.setPersonality("github", stateFolder.path());
  }
  const std::string first = "/api/repos/octo/app/actions/workflows/11/runs";
  const std::string second = "/api/repos/octo/app/actions/workflows/12/runs";

  // One account watching both workflows, as a device left it; the cycle at the start runs at once.
  const auto data = home.path() / "data" / "Quorvantel Agent";
  const auto account = qv::Uuid::random();
  const auto accountID = R"({"rawValue":")" + account.text() + R"("})";
  std::ofstream(data / "build-watch.json") << R"([{"accountID":")" + account.text() + R"(","kind":"githubActions","apiRoot":")" +
                                                  standIn.url("/api") + R"(","login":"","trustedAt":1700000000.5}])";
  std::ofstream(data / "build-watchlist.json")
      << R"([{"accountID":)" + accountID + R"(,"pipelineID":{"rawValue":"11"},"pipelineName":"Nightly","projectID":{"rawValue":"octo/app"},"projectName":"app"},)"
      << R"({"accountID":)" + accountID + R"(,"pipelineID":{"rawValue":"12"},"pipelineName":"Release","projectID":{"rawValue":"octo/app"},"projectName":"app"}])";
  std::ofstream(data / "build-run-watchlist.json") << "[]";
  platform::SecretStore secrets(platform::SecretStore::folderIn(data));
  const auto token = qv::Bytes::fromText("gh-write-token");
  ASSERT_EQ(platform::addOrUpdate(secrets, std::string(cicd::SecretTokenStore::agentService), account.text(), token.span()),
            platform::secret_status::success);

  // The cycle announces workflow 11's run and moves its marker, then waits on workflow 12 when the agent is
  // killed.
  const auto never = stateFolder.path() / "never";
  standIn.setRoutes(R"([{"targetPrefix":")" + second + R"(","holdUntil":")" + never.string() + R"(","pass":true}])");
  {
    AgentProgram agent(home.path(), {"--headless"});
    ASSERT_TRUE(agent.waitForLine(readyLine)) << agent.printed();
    const auto asked = [&](const std::string& target) {
      const auto requests = standIn.requests();
      return std::ranges::any_of(requests, [&](const std::string& line) { return line.find(target) != std::string::npos; });
    };
    ASSERT_TRUE(eventually([&] { return asked(second); })) << agent.printed();
    EXPECT_TRUE(asked(first));
    EXPECT_NE(fileText(data / "build-watchlist.json").find(R"("lastNotifiedRunID":{"rawValue":"503"})"), std::string::npos);
    agent.signal(SIGKILL);
    ASSERT_TRUE(agent.waitForExit(10s));
  }
  const auto lists = fileText(data / "build-watchlist.json");
  EXPECT_NE(fileText(data / "build-watch.json").find(account.text()), std::string::npos);
  std::ofstream(data / "build-run-watchlist.json") << "[{\"half\":";

  // The next start's cycle waits for the phone to listen before it hears from the stand-in.
  const auto listening = stateFolder.path() / "listening";
  standIn.setRoutes(R"([{"targetPrefix":")" + first + R"(","holdUntil":")" + listening.string() + R"(","pass":true}])");
  AgentProgram agent(home.path(), {"--headless"});
  addressWhenReady(agent, phone);
  if (::testing::Test::HasFatalFailure()) return;
  auto device = devices.greeted(phone);
  auto subscribed = devices.await(device->stream(MessageType::subscribeNotifications, contracts::EmptyRequest{}));
  ASSERT_TRUE(subscribed) << subscribed.error().text();
  auto events = std::move(*subscribed);
  std::ofstream(listening) << "";
  std::vector<std::string> announced;
  for (;;) {
    auto item = devices.await(events->nextItem<contracts::NotificationPayload>(announced.empty() ? 60s : 1s), 90s);
    if (!item || !*item) break;
    if ((*item)->kind == domain::EventKindDiscriminator::buildFinished) announced.push_back((*item)->subjectName.value_or(""));
  }
  // Workflow 11's run was marked before the kill, so it is not announced again; workflow 12's is, once.
  EXPECT_EQ(announced, std::vector<std::string>{"Release \u00B7 v1.0"}) << agent.printed();
  // A program built with a sanitizer answers slowly on a busy machine.
  auto read = devices.await(device->requestJson(MessageType::watchBuilds, "{}", 60s), 90s);
  ASSERT_TRUE(read) << read.error().text() << "\n" << agent.printed();
  EXPECT_NE(read->find(account.text()), std::string::npos) << *read;
  EXPECT_EQ(fileText(data / "build-run-watchlist.json.damaged"), "[{\"half\":");
  const auto reported = [&] {
    for (const auto& entry : fs::recursive_directory_iterator(data / "diagnostics"))
      if (entry.is_regular_file() && fileText(entry.path()).find("A damaged build-watch file was set aside") != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(eventually(reported)) << "the damaged watchlist is reported";
  EXPECT_NE(lists.find(R"("lastNotifiedRunID":{"rawValue":"503"})"), std::string::npos);

  devices.closeAll();
  agent.type("quit");
  EXPECT_TRUE(exitedCleanly(agent.waitForExit(30s))) << agent.printed();
}

}  // namespace
}  // namespace qv::app
