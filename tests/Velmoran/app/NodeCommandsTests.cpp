// The owner's node commands over an in-memory list: the text of every refusal, and what each command
// does to the list.
#include <gtest/gtest.h>

#include "Velmoran/app/NodeCommands.h"

namespace qv::app {
namespace {

using agent::RendezvousDirectoryError;
using Defect = domain::RendezvousEndpoint::Defect;
namespace failure = agent::rendezvous_directory_error;

TEST(NodeCommands, EachRefusalHasItsText) {
  const std::pair<RendezvousDirectoryError, const char*> cases[] = {
      {failure::MalformedEntry{Defect::emptyHost}, "the address is empty"},
      {failure::MalformedEntry{Defect::hostIsNotBareAddress}, "a bare node address is needed, without scheme or path"},
      {failure::MalformedEntry{Defect::zeroPort}, "the port is not set"},
      {failure::MalformedEntry{Defect::noRoles}, "choose at least one role"},
      {failure::MalformedEntry{Defect::malformedFingerprint}, "the fingerprint is not 32 bytes"},
      {failure::MalformedEntry{Defect::overlongName}, "the name is longer than 40 characters"},
      {failure::MalformedEntry{Defect::malformedRegion}, "the country code is two Latin letters, SG for example"},
      {failure::MalformedEntry{Defect::malformedAlternate}, "a spare entry point needs an address and a port"},
      {failure::MalformedEntry{Defect::duplicateAlternate}, "a spare entry point repeats another one"},
      {failure::DuplicateEntry{"Node.example", 7443}, "the node Node.example:7443 is already in the list"},
      {failure::IndexOutOfRange{}, "the entry is already gone"},
      {agent::RendezvousStorageFailure{"write"}, "the list could not be changed: the file could not be written (write)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(NodeCommands::failureText(error), text);
}

class NodeCommandsTest : public ::testing::Test {
 protected:
  std::string run(const std::string& line) {
    std::string printed;
    EXPECT_TRUE(NodeCommands::command(line, directory, [&printed](const std::string& text) { printed += text; })) << line;
    return printed;
  }
  std::vector<std::string> hosts() {
    std::vector<std::string> out;
    for (const auto& each : directory.current().entries) out.push_back(each.host + ":" + std::to_string(each.port));
    return out;
  }

  agent::RendezvousDirectory directory{std::make_shared<agent::InMemoryRendezvousStorage>(), nullptr};
};

TEST_F(NodeCommandsTest, AddRemoveAndMoveWithTheirRefusals) {
  EXPECT_EQ(run("nodes"), "no rendezvous node is listed: devices reach this computer on the local network only\n");
  const std::string fingerprint(43, 'A');  // 32 bytes, padded below
  EXPECT_EQ(run("node add a.example:7443 " + fingerprint + "= Home node"), "added a.example:7443\n");
  const auto first = directory.current().entries.at(0);
  EXPECT_EQ(first.name, "Home node");
  EXPECT_EQ(first.keyFingerprint->size(), 32u);
  EXPECT_EQ(run("node add b.example:8443 Office"), "added b.example:8443\n");
  EXPECT_EQ(run("node add [2001:db8::1]:9443"), "added 2001:db8::1:9443\n");

  EXPECT_EQ(run("node add A.EXAMPLE:7443"), "the node a.example:7443 is already in the list\n");
  EXPECT_EQ(run("node add c.example:7443 " + std::string(42, 'A') + "=="), "the fingerprint is not 32 bytes\n");
  EXPECT_EQ(run("node add c.example:0"), "the port is not set\n");
  EXPECT_EQ(run("node add https://c.example/x:7443"), "a bare node address is needed, without scheme or path\n");
  EXPECT_EQ(run("node add c.example:7443 " + std::string(41, 'n')), "the name is longer than 40 characters\n");
  EXPECT_EQ(run("node add c.example"), "node add <host:port> [fingerprint] [name]: the address is written host:port\n");
  EXPECT_EQ(hosts(), (std::vector<std::string>{"a.example:7443", "b.example:8443", "2001:db8::1:9443"}));

  // Positions as the listing counts them: the third to the front, then the first to the end.
  EXPECT_NE(run("node move 3 1").find("  1. 2001:db8::1:9443  "), std::string::npos);
  run("node move 1 3");
  EXPECT_EQ(hosts(), (std::vector<std::string>{"a.example:7443", "b.example:8443", "2001:db8::1:9443"}));
  EXPECT_EQ(run("node move 4 1"), "the entry is already gone\n");

  EXPECT_EQ(run("node remove 2"), "the server was removed from the list\n");
  EXPECT_EQ(run("node remove 3"), "the entry is already gone\n");
  EXPECT_EQ(run("node remove x"), "node add <host:port> [fingerprint] [name], node remove <n> or node move <from> <to>\n");
  EXPECT_EQ(run("nodes"),
            "rendezvous nodes: 2\n  1. a.example:7443  Home node  signaling,relay,push  pinned\n"
            "  2. 2001:db8::1:9443  signaling,relay,push\n");

  bool printed = false;
  EXPECT_FALSE(NodeCommands::command("nodesx", directory, [&](const std::string&) { printed = true; }));
  EXPECT_FALSE(NodeCommands::command("devices", directory, [&](const std::string&) { printed = true; }));
  EXPECT_FALSE(printed);
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

// A model that shows the nodes view the test gives it; its checks finish at once.
class NodesFront final : public AgentFrontEnd {
 public:
  std::shared_ptr<const AgentSnapshot> snapshot() const override {
    std::lock_guard lock(mutex_);
    return std::make_shared<const AgentSnapshot>(current);
  }
  SnapshotSubscription subscribe(SnapshotHandler) override { return {}; }
  void refreshNodes(std::function<void()> finished) override {
    ++refreshes;
    finished();
  }
  void checkNodeSpeeds(std::function<void()> finished) override {
    ++checks;
    {
      std::lock_guard lock(mutex_);
      current.nodes.speeds = measured;
    }
    finished();
  }
  void createInvitation() override {}
  void endPairing() override {}
  void confirmPairing() override {}
  void rejectPairing() override {}
  void revokeDevice(domain::DeviceID) override {}
  void setDeviceName(domain::DeviceID, std::optional<std::string>) override {}
  void setTerminalIdleTimeout(IdleTimeout) override {}
  void setKeepsScreenUnlocked(bool) override {}
  void setDeviceLimit(std::int64_t) override {}
  void setRequiresDeviceLocation(bool) override {}
  void setAbility(domain::AgentAbility, bool) override {}
  void setStartAtLogin(bool) override {}
  void refreshStartAtLogin() override {}
  void refreshHostPermissions() override {}
  void requestHostPermission(HostPermission) override {}
  void openHostPermissionSettings(HostPermission) override {}
  void finishPermissionsIntroduction() override {}
  void setAccessFilter(agent::AccessQuery) override {}
  void setAccessJournalEnabled(bool) override {}
  void exportAccessJournal(ExportHandler) override {}
  void setDiagnosticsDetailed(bool) override {}
  std::filesystem::path diagnosticsLogPath() const override { return {}; }
  void addWorkspace(std::filesystem::path) override {}
  void setWorkspaceWritable(bool, domain::WorkspaceID) override {}
  void setWorkspaceAllowsExport(bool, domain::WorkspaceID) override {}
  void addAccessRule(std::filesystem::path, domain::WorkspaceID, bool) override {}
  void removeAccessRule(std::vector<std::string>, domain::WorkspaceID) override {}
  void removeWorkspace(domain::WorkspaceID) override {}

  AgentSnapshot current;
  std::vector<rendezvous::NodeSpeed> measured;
  int refreshes = 0;
  int checks = 0;

 private:
  mutable std::mutex mutex_;
};

domain::RendezvousEndpoint listed(std::string host, std::optional<std::string> name, bool pinned,
                                  qv::EnumSet<domain::RendezvousRole> roles = {domain::RendezvousRole::signaling}) {
  domain::RendezvousEndpoint endpoint;
  endpoint.host = std::move(host);
  endpoint.roles = roles;
  endpoint.name = std::move(name);
  if (pinned) endpoint.keyFingerprint = qv::Bytes(std::vector<std::uint8_t>(32, 7));
  return endpoint;
}

struct NodesOnTheTerminal : ::testing::Test {
  std::string run(const std::string& line) {
    std::string printed;
    EXPECT_TRUE(NodeCommands::command(line, directory, [&printed](const std::string& text) { printed += text; }, front))
        << line;
    return printed;
  }
  agent::RendezvousDirectory directory{std::make_shared<agent::InMemoryRendezvousStorage>(), nullptr};
  std::shared_ptr<NodesFront> front = std::make_shared<NodesFront>();
};

TEST_F(NodesOnTheTerminal, TheListShowsHealthTroublesAndUpdateAdvice) {
  auto& nodes = front->current.nodes;
  nodes.endpoints = {listed("own.example", "Home", true), listed("spare.example", std::nullopt, false)};
  nodes.live = {listed("own.example", "Home", true)};
  nodes.troubles = {{listed("spare.example", std::nullopt, false), agent::NodeTrouble::Kind::silent}};
  nodes.updates = {{listed("own.example", "Home", true), rendezvous::NodeBuild{"1.1.0"}, "1.2.0"}};
  EXPECT_EQ(run("nodes"),
            "rendezvous nodes: 2\n"
            "  1. own.example:7443  Home  signaling  pinned  (responding)\n"
            "  2. spare.example:7443  signaling  (not responding \u2014 no fingerprint)\n"
            "     No key fingerprint is pinned, so the certificate is checked against the CA chain. A node with a "
            "self-signed certificate \u2014 and every node raised by the instructions has one \u2014 will not pass that "
            "check: enter the fingerprint.\n"
            "troubles:\n"
            "  Server spare.example is not responding\n"
            "updates:\n"
            "  Your server Home needs an update to 1.2.0 (node 1.1.0 \u00B7 update to 1.2.0)\n"
            "     This agent was released with node 1.2.0. Pull the new image and restart the container, or replace "
            "the binary and restart the service: the address and the key stay the same.\n");
  EXPECT_EQ(front->refreshes, 1) << "the model looks at the nodes before the list is printed";

  nodes.live.clear();
  nodes.troubles.push_back({listed("own.example", "Home", true), agent::NodeTrouble::Kind::silent});
  nodes.troubleSummary = "No server answers: devices reach this computer only on the local network";
  const auto silent = run("nodes");
  EXPECT_NE(silent.find("troubles:\n  No server answers: devices reach this computer only on the local network\n"),
            std::string::npos)
      << silent;
  EXPECT_NE(silent.find("  1. own.example:7443  Home  signaling  pinned  (not responding)\n     No signalling session"),
            std::string::npos)
      << silent;

  nodes = {};
  EXPECT_EQ(run("nodes"), "no rendezvous node is listed: devices reach this computer on the local network only\n");
}

TEST_F(NodesOnTheTerminal, ASpeedCheckMeasuresTheSignallingNodesOnce) {
  auto& nodes = front->current.nodes;
  nodes.endpoints = {listed("relay.example", std::nullopt, true, {domain::RendezvousRole::relay})};
  EXPECT_EQ(run("nodes speed"), "no listed node serves signalling: there is nothing to measure\n");
  EXPECT_EQ(front->checks, 0);

  nodes.endpoints.push_back(listed("a.example", std::nullopt, true));
  front->measured = {{listed("a.example", std::nullopt, true), rendezvous::NodeSpeed::Reachable{std::chrono::microseconds(12'400), std::chrono::microseconds(3'500)}},
                     {listed("b.example", std::nullopt, true), rendezvous::NodeSpeed::TimedOut{}},
                     {listed("c.example", std::nullopt, true), rendezvous::NodeSpeed::Failed{}}};
  EXPECT_EQ(run("nodes speed"),
            "measuring the speed of each node\u2026\n"
            "node speeds, fastest first:\n"
            "  1. a.example:7443  4 ms round trip, 12 ms handshake\n"
            "  2. b.example:7443  no answer in time\n"
            "  3. c.example:7443  could not be reached\n");
  EXPECT_EQ(front->checks, 1);

  nodes.checkingSpeed = true;
  EXPECT_EQ(run("nodes speed"), "a speed check is already running\n");
  EXPECT_EQ(front->checks, 1);
}

}  // namespace
}  // namespace qv::app
