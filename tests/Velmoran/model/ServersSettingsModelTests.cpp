// The servers the settings edit, over a real rendezvous directory: the add form's reading and refusals,
// the failure text's life, edits that name their entry (two quick removes, a rename after the list
// shifted), moves, the speed check and the catalogue.
#include <gtest/gtest.h>

#include "Concurrency/BlockingIOExecutor.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "Velmoran/model/ServersSettingsModel.h"
#include "support/QuicLoopback.h"

namespace qv::app {
namespace {

using domain::RendezvousEndpoint;
using domain::RendezvousRole;

RendezvousEndpoint signallingNode(std::string host, std::uint16_t port = 7443) {
  RendezvousEndpoint endpoint;
  endpoint.host = std::move(host);
  endpoint.port = port;
  endpoint.roles = {RendezvousRole::signaling};
  return endpoint;
}

struct ServersSettingsModelTest : ::testing::Test {
  qv::testing::BackgroundContext background;
  std::shared_ptr<agent::RendezvousDirectory> directory = std::make_shared<agent::RendezvousDirectory>(
      std::make_shared<agent::InMemoryRendezvousStorage>(domain::RendezvousEndpoints{
          {signallingNode("a.example"), signallingNode("b.example"), signallingNode("c.example")}}),
      nullptr);
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking =
      concurrency::BlockingIOExecutor::make(background.executor(), "quorvantel.test-servers", 2);
  std::mutex mutex;
  std::vector<std::string> notes;
  std::vector<std::vector<RendezvousEndpoint>> measured;
  std::shared_ptr<ServersSettingsModel> model;

  void SetUp() override {
    ServersSettingsModel::Parts parts;
    parts.directory = directory;
    parts.nodes = std::make_shared<agent::NodeDirectory>(std::make_shared<agent::InMemoryNodeDirectoryStorage>(), directory,
                                                         std::vector<RendezvousEndpoint>{});
    parts.blocking = blocking;
    parts.note = [this](std::string text) -> concurrency::Async<void> {
      std::lock_guard lock(mutex);
      notes.push_back(std::move(text));
      co_return;
    };
    parts.measure = [this](std::vector<RendezvousEndpoint> endpoints) -> concurrency::Async<std::vector<rendezvous::NodeSpeed>> {
      std::vector<rendezvous::NodeSpeed> speeds;
      {
        std::lock_guard lock(mutex);
        measured.push_back(endpoints);
      }
      for (const auto& endpoint : endpoints) speeds.push_back({endpoint, rendezvous::NodeSpeed::TimedOut{}});
      co_return speeds;
    };
    model = ServersSettingsModel::make(background.executor(), std::move(parts));
    background.await(model->reload());
  }
  ServersView view() { return background.await(model->view()); }
  std::vector<std::string> hosts() {
    std::vector<std::string> found;
    for (const auto& endpoint : directory->current().entries) found.push_back(endpoint.host);
    return found;
  }
  static agent::RendezvousEntryAddress at(const std::string& host) { return {host, 7443}; }
};

TEST_F(ServersSettingsModelTest, ThePortTextAsTheFormReadsIt) {
  const std::pair<std::string, std::uint16_t> table[] = {{"8443", 8443}, {" 8443\t", 8443}, {"+8443", 8443}, {"-0", 0},
                                                         {"-1", 0},      {"84a3", 0},       {"65536", 0},    {"", 0},
                                                         {"+", 0},       {"65535", 65535}};
  for (const auto& [text, port] : table) EXPECT_EQ(ServersSettingsModel::portNumber(text), port) << text;
}

TEST_F(ServersSettingsModelTest, AnAddIsReadFromTheFormAndARefusalStaysUntilAChangeSucceeds) {
  NewServerForm form;
  form.host = "d.example";
  form.fingerprint = "not base64!";
  EXPECT_FALSE(background.await(model->add(form)));
  EXPECT_EQ(view().failure, "the fingerprint does not parse: base64 is expected");
  EXPECT_EQ(hosts().size(), 3u) << "the directory was not asked";

  form.fingerprint = "AAAAAAAAAAAAAAAAAAAAAA==";
  EXPECT_FALSE(background.await(model->add(form)));
  EXPECT_EQ(view().failure, "the fingerprint is not 32 bytes");
  form.fingerprint.clear();
  form.port = "";
  EXPECT_FALSE(background.await(model->add(form)));
  EXPECT_EQ(view().failure, "the port is not set");
  form.port = "7443";
  form.host = "A.EXAMPLE";
  EXPECT_FALSE(background.await(model->add(form)));
  EXPECT_EQ(view().failure, "the node a.example:7443 is already in the list") << "the entry as the list holds it";
  form.host = "d.example";
  form.name = std::string(41, 'n');
  EXPECT_FALSE(background.await(model->add(form)));
  EXPECT_EQ(view().failure, "the name is longer than 40 characters");

  // Reordering never touches the failure; a successful add clears it.
  background.await(model->move(0, at("a.example"), 2));
  EXPECT_EQ(view().failure, "the name is longer than 40 characters");
  form.name = "";
  form.region = " sg ";
  form.fingerprint = "\n" + qv::base64Encode(std::vector<std::uint8_t>(32, 9)) + " \n";
  EXPECT_TRUE(background.await(model->add(form)));
  EXPECT_EQ(view().failure, std::nullopt);
  ASSERT_EQ(view().endpoints.size(), 4u);
  EXPECT_EQ(view().endpoints.back().region, "SG");
  EXPECT_TRUE(view().endpoints.back().keyFingerprint);
  std::lock_guard lock(mutex);
  EXPECT_EQ(notes.back(), "the server d.example was added") << "the address as typed, without a name";
}

TEST_F(ServersSettingsModelTest, TwoQuickRemovesTakeTheTwoServersPressed) {
  // Both presses were made on the list as shown: a at 0, b at 1. The first shifts b to 0.
  background.await(model->remove(0, at("a.example")));
  background.await(model->remove(1, at("b.example")));
  EXPECT_EQ(hosts(), std::vector<std::string>{"c.example"});
  EXPECT_EQ(view().failure, std::nullopt);

  // A remove of an entry another edit already took leaves the list alone and says so.
  background.await(model->remove(0, at("b.example")));
  EXPECT_EQ(hosts(), std::vector<std::string>{"c.example"});
  EXPECT_EQ(view().failure, "the entry is already gone");
}

TEST_F(ServersSettingsModelTest, ARenameLandsOnItsEntryAfterTheListShifted) {
  background.await(model->remove(0, at("a.example")));
  // Pressed on c while it stood at 2.
  EXPECT_TRUE(background.await(model->rename(2, at("c.example"), "Singapore", "SG")));
  const auto entries = directory->current().entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, std::nullopt);
  EXPECT_EQ(entries[1].name, "Singapore");
  EXPECT_FALSE(background.await(model->rename(1, at("c.example"), "x", "S1")));
  EXPECT_EQ(view().failure, "the country code is two Latin letters, SG for example");
  EXPECT_TRUE(background.await(model->rename(1, at("c.example"), "", "")));
  EXPECT_EQ(directory->current().entries[1].name, std::nullopt) << "an empty name removes it";
}

TEST_F(ServersSettingsModelTest, AMoveCountsPositionsBeforeItAndAShiftedEntryStays) {
  background.await(model->move(0, at("a.example"), 2));
  EXPECT_EQ(hosts(), (std::vector<std::string>{"b.example", "a.example", "c.example"}));
  background.await(model->move(0, at("c.example"), 3));
  EXPECT_EQ(hosts(), (std::vector<std::string>{"b.example", "a.example", "c.example"})) << "c is not at 0";
  EXPECT_EQ(view().failure, std::nullopt) << "a failed move is not shown";
}

TEST_F(ServersSettingsModelTest, TheSpeedCheckMeasuresTheSignallingEntries) {
  NewServerForm relay;
  relay.host = "relay.example";
  relay.roles = {RendezvousRole::relay};
  ASSERT_TRUE(background.await(model->add(relay)));
  background.await(model->checkSpeeds());
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_EQ(measured[0].size(), 3u) << "the relay-only entry is not measured";
  }
  EXPECT_EQ(view().speeds.size(), 3u);
  EXPECT_FALSE(view().isCheckingSpeed);
  // No fleet: nobody is live and no advice is given.
  background.await(model->refreshLive());
  EXPECT_TRUE(view().live.empty());
  EXPECT_TRUE(view().catalogue.empty()) << "no manifest, no catalogue";
}

}  // namespace
}  // namespace qv::app
