// The model's view of the rendezvous nodes over a fake of the nodes: troubles judged with silence only
// after the first minute, update advice for the owner's own nodes, and one speed check at a time.
#include "ModelFixture.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using agent::NodeTrouble;
using domain::RendezvousEndpoint;
using domain::RendezvousRole;

RendezvousEndpoint node(std::string host, std::optional<std::string> name = std::nullopt,
                        qv::EnumSet<RendezvousRole> roles = {RendezvousRole::signaling, RendezvousRole::relay,
                                                            RendezvousRole::push}) {
  RendezvousEndpoint endpoint;
  endpoint.host = std::move(host);
  endpoint.roles = roles;
  endpoint.name = std::move(name);
  return endpoint;
}

manifest::ManifestNode catalogued(std::string id, std::string host, manifest::NodeState state) {
  manifest::ManifestNode entry;
  entry.id = std::move(id);
  entry.host = std::move(host);
  entry.port = RendezvousEndpoint::defaultPort;
  entry.roles = {RendezvousRole::signaling};
  entry.state = state;
  return entry;
}

class FakeNodes final : public RendezvousNodesPort {
 public:
  concurrency::Async<std::optional<domain::RendezvousEndpoints>> endpoints() override {
    std::lock_guard lock(mutex);
    co_return list;
  }
  concurrency::Async<std::optional<std::vector<RendezvousEndpoint>>> liveEndpoints() override {
    std::lock_guard lock(mutex);
    co_return live;
  }
  concurrency::Async<std::optional<FleetNodes>> fleetNodes() override {
    std::lock_guard lock(mutex);
    co_return fleet;
  }
  concurrency::Async<std::vector<manifest::NodePoint>> publisherPoints() override {
    std::lock_guard lock(mutex);
    co_return points;
  }
  std::optional<manifest::ServiceManifest> manifest() override {
    std::lock_guard lock(mutex);
    return inForce;
  }
  // Holds each check until `release` is set.
  concurrency::Async<std::vector<rendezvous::NodeSpeed>> measureSpeeds(std::vector<RendezvousEndpoint> asked) override {
    ++measured;
    while (!release.load()) co_await concurrency::sleepFor(2ms, {});
    std::vector<rendezvous::NodeSpeed> speeds;
    for (auto& each : asked) speeds.push_back({std::move(each), rendezvous::NodeSpeed::Reachable{3ms, 1ms}});
    co_return speeds;
  }

  std::mutex mutex;
  std::optional<domain::RendezvousEndpoints> list;
  std::optional<std::vector<RendezvousEndpoint>> live;
  std::optional<FleetNodes> fleet;
  std::vector<manifest::NodePoint> points;
  std::optional<manifest::ServiceManifest> inForce;
  std::atomic<int> measured{0};
  std::atomic<bool> release{false};
};

struct NodesViewTest : testing::ModelFixture {
  std::shared_ptr<FakeNodes> nodes = std::make_shared<FakeNodes>();

  void SetUp() override {
    auto parts = services();
    parts.nodes = nodes;
    model = AgentModel::make(background.executor(), parts);
  }
  // A copy: the snapshot may be replaced while a test reads it.
  app::NodesView view() { return state()->nodes; }
  std::vector<std::pair<std::string, NodeTrouble::Kind>> troubles() {
    std::vector<std::pair<std::string, NodeTrouble::Kind>> found;
    const auto current = view();
    for (const auto& trouble : current.troubles) found.emplace_back(trouble.endpoint.host, trouble.kind);
    return found;
  }
};

TEST_F(NodesViewTest, SilenceCountsAfterTheFirstMinuteAndTheCatalogueSpeaksOtherwise) {
  nodes->list = domain::RendezvousEndpoints{{node("a.example"), node("b.example", "Office"), node("c.example")}};
  nodes->live = {{node("a.example"), node("C.example")}};
  manifest::ServiceManifest published;
  published.nodes = {catalogued("n1", "A.EXAMPLE", manifest::NodeState::retired),
                     catalogued("n2", "b.example", manifest::NodeState::retiring),
                     catalogued("n3", "c.example", manifest::NodeState::degraded),
                     catalogued("n4", "c.example", manifest::NodeState::available)};
  nodes->inForce = published;

  // Within the first minute a node that is not live is judged by the catalogue alone; a live node only
  // by the catalogue too, and letter case does not stop the catalogue's match but does stop liveness.
  clock->advance(59s);
  await(model->refreshNodes());
  EXPECT_EQ(view().endpoints.size(), 3u);
  EXPECT_EQ(troubles(), (std::vector<std::pair<std::string, NodeTrouble::Kind>>{
                            {"b.example", NodeTrouble::Kind::retiring}, {"c.example", NodeTrouble::Kind::degraded}}));
  EXPECT_EQ(view().troubles[0].text(), "Server Office is being retired");
  EXPECT_FALSE(view().troubleSummary);

  // Past the minute silence wins over what the catalogue says.
  clock->advance(2s);
  await(model->refreshNodes());
  EXPECT_EQ(troubles(), (std::vector<std::pair<std::string, NodeTrouble::Kind>>{
                            {"b.example", NodeTrouble::Kind::silent}, {"c.example", NodeTrouble::Kind::silent}}));
  EXPECT_FALSE(view().troubleSummary) << "one node still answers";

  // No fleet: nothing is live, every node is silent and the headline says so.
  nodes->live.reset();
  await(model->refreshNodes());
  EXPECT_EQ(view().troubles.size(), 3u);
  EXPECT_EQ(view().troubleSummary, "No server answers: devices reach this computer only on the local network");

  // A list that cannot be read keeps the one shown; one read again is judged again.
  nodes->list.reset();
  await(model->reloadRendezvousEndpoints());
  EXPECT_EQ(view().endpoints.size(), 3u);
  nodes->list = domain::RendezvousEndpoints{};
  await(model->reloadRendezvousEndpoints());
  EXPECT_TRUE(view().endpoints.empty());
  EXPECT_TRUE(view().troubles.empty());
  EXPECT_FALSE(view().troubleSummary);
}

TEST_F(NodesViewTest, UpdateAdviceForTheOwnersNodesOnlyAndNothingWithoutAFleet) {
  nodes->list = domain::RendezvousEndpoints{{node("own.example", "Home"), node("publisher.example")}};
  // Before any fleet: the advice stays as it was.
  await(model->refreshNodeUpdates());
  EXPECT_TRUE(view().updates.empty());

  FleetNodes fleet;
  fleet.endpoints = {node("own.example", "Home"), node("publisher.example"), node("quiet.example")};
  fleet.builds = {{node("own.example"), rendezvous::NodeBuild{"1.1.9"}},
                  {node("publisher.example"), rendezvous::NodeBuild{std::nullopt}}};
  nodes->fleet = fleet;
  nodes->points = {manifest::NodePoint{"Publisher.Example", RendezvousEndpoint::defaultPort, std::nullopt}};
  await(model->refreshNodes());
  ASSERT_EQ(view().updates.size(), 1u);
  EXPECT_EQ(view().updates[0].headline(), "Your server Home needs an update to 1.2.0");
  EXPECT_EQ(view().updates[0].status(), "node 1.1.9 \u00B7 update to 1.2.0");

  nodes->fleet.reset();
  await(model->refreshNodeUpdates());
  EXPECT_EQ(view().updates.size(), 1u) << "without a fleet the advice is left as it is";
}

TEST_F(NodesViewTest, OneSpeedCheckAtATimeOfTheSignallingNodes) {
  // No node serves signalling: nothing is measured and nothing changes.
  nodes->list = domain::RendezvousEndpoints{{node("relay.example", std::nullopt, {RendezvousRole::relay})}};
  await(model->refreshNodes());
  await(model->checkNodeSpeeds());
  EXPECT_EQ(nodes->measured.load(), 0);
  EXPECT_FALSE(view().checkingSpeed);

  nodes->list = domain::RendezvousEndpoints{
      {node("relay.example", std::nullopt, {RendezvousRole::relay}), node("a.example"), node("b.example")}};
  await(model->refreshNodes());
  auto front = model->frontEnd();
  std::atomic<int> finished{0};
  front->checkNodeSpeeds([&finished] { ++finished; });
  ASSERT_TRUE(eventually([&] { return view().checkingSpeed; }));
  // A second check while the first runs returns at once.
  await(model->checkNodeSpeeds());
  EXPECT_EQ(nodes->measured.load(), 1);
  EXPECT_EQ(finished.load(), 0);

  nodes->release = true;
  ASSERT_TRUE(eventually([&] { return finished.load() == 1; }));
  EXPECT_FALSE(view().checkingSpeed);
  ASSERT_EQ(view().speeds.size(), 2u);
  EXPECT_EQ(view().speeds[0].endpoint.host, "a.example");
  EXPECT_EQ(view().speeds[1].endpoint.host, "b.example");
  EXPECT_EQ(nodes->measured.load(), 1);
}

}  // namespace
}  // namespace qv::app
