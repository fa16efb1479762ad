// The workspace listing under its state counter, the change events, and their announcement to sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "AgentCore/AgentCoreTesting.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceService.h"
#include "WireProtocol/WireCodec.h"
#include "AgentCore/workspaces/SharedFoldersFixture.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::agent::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wire::MessageType;

class CountingBroadcast final : public EventBroadcasting {
 public:
  concurrency::Async<void> broadcast(qv::Bytes payload, wire::MessageType type) override {
    std::lock_guard lock(mutex);
    auto event = wire::WireCodec().decode<contracts::WorkspacesChangedEvent>(payload.span());
    if (event && type == MessageType::workspacesChanged) values.push_back(event->stateVersion.value);
    co_return;
  }
  std::vector<std::uint64_t> seen() {
    std::lock_guard lock(mutex);
    return values;
  }
  std::mutex mutex;
  std::vector<std::uint64_t> values;
};

class WorkspaceServiceTest : public SharedFoldersFixture {
 protected:
  contracts::ListWorkspacesResponse list() {
    auto outcome = io.await(service->handle(makeRequest(MessageType::listWorkspaces, {})));
    auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome);
    if (!response) throw std::runtime_error("no listing");
    return *wire::WireCodec().decode<contracts::ListWorkspacesResponse>(response->payload.span());
  }
  template <class Condition>
  static bool eventually(Condition condition) {
    for (int i = 0; i < 200 && !condition(); ++i) std::this_thread::sleep_for(10ms);
    return condition();
  }

  std::shared_ptr<WorkspaceService> service = std::make_shared<WorkspaceService>(
      io.executor(), registry, concurrency::BlockingIOExecutor::make(io.executor(), "quorvantel.workspaces", 1),
      [] { return qv::SystemClock::shared().now(); });
};

TEST_F(WorkspaceServiceTest, ListsAvailabilityRootPathsAndRules) {
  EXPECT_TRUE(list().workspaces.empty());
  EXPECT_EQ(list().stateVersion.value, 1u);

  auto open = registry->add(folder("open"), "A open", domain::AccessPolicy::readWrite);
  auto rules = domain::AccessPolicy::build(domain::AccessMode::readOnly,
                                           {*domain::AccessRule::fromPath("src", domain::AccessMode::readWrite)});
  auto ruled = registry->add(folder("ruled"), "B ruled", rules);
  auto gone = registry->add(folder("gone"), "C gone", domain::AccessPolicy::readWrite);
  ASSERT_TRUE(open && ruled && gone);
  ASSERT_TRUE(registry->setAllowsExport(false, ruled->id));
  fs::remove(folder("gone"));
  registry->refreshAvailability();

  auto listed = list();
  ASSERT_EQ(listed.workspaces.size(), 3u);
  const auto& a = listed.workspaces[0];
  EXPECT_TRUE(a.isAvailable);
  EXPECT_TRUE(a.isWritable);
  EXPECT_EQ(a.rootPath, folder("open").string());
  EXPECT_FALSE(a.accessRules);
  EXPECT_FALSE(a.allowsExport);
  const auto& b = listed.workspaces[1];
  EXPECT_FALSE(b.isWritable);
  ASSERT_TRUE(b.accessRules);
  EXPECT_EQ(b.accessRules->size(), 1u);
  EXPECT_EQ(b.allowsExport, false);
  const auto& c = listed.workspaces[2];
  EXPECT_FALSE(c.isAvailable);
  EXPECT_FALSE(c.rootPath);

  EXPECT_EQ(WorkspaceService::rootPathText("/"), "/");
  EXPECT_EQ(WorkspaceService::rootPathText("/home/owner/work/"), "/home/owner/work");
  EXPECT_EQ(WorkspaceService::rootPathText("/home/owner/work"), "/home/owner/work");
}

TEST_F(WorkspaceServiceTest, AnyDeviceMayListAndOtherTypesAreUnsupported) {
  EXPECT_EQ(service->requiredCapability(MessageType::listWorkspaces), domain::CapabilitySet());
  auto other = io.await(service->handle(makeRequest(MessageType::workspacesChanged, {})));
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::unsupported>(other));
}

TEST_F(WorkspaceServiceTest, FailureCodesForTheWire) {
  namespace Case = domain::WorkspaceErrorCase;
  const domain::WorkspaceID id{qv::Uuid::random()};
  const struct {
    domain::WorkspaceError error;
    std::string code;
    bool retryable;
  } rows[] = {
      {Case::unknownWorkspace{id}, "UNKNOWN_WORKSPACE", false}, {Case::readOnly{id}, "READ_ONLY", false},
      {Case::malformedPath{}, "MALFORMED_PATH", false},         {Case::rootUnavailable{id}, "ROOT_UNAVAILABLE", true},
      {Case::outsideWorkspace{}, "OUTSIDE_WORKSPACE", false},
  };
  for (const auto& row : rows) {
    auto failure = WorkspaceService::serviceFailure(row.error);
    EXPECT_EQ(failure.code, row.code);
    EXPECT_EQ(failure.domain, "workspace");
    EXPECT_EQ(failure.retryable, row.retryable) << row.code;
    EXPECT_FALSE(failure.details);
  }
}

TEST_F(WorkspaceServiceTest, EachChangeIsOneNumberedEventUntilObservingStops) {
  service->startObserving();
  service->startObserving();
  auto events = service->changeStream();
  auto added = registry->add(folder("one"), "One", domain::AccessPolicy::readWrite);
  ASSERT_TRUE(added);
  auto first = io.await(events.next());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->stateVersion.value, 2u);
  EXPECT_EQ(list().stateVersion.value, 2u);
  ASSERT_TRUE(registry->setBaseMode(domain::AccessMode::readOnly, added->id));
  auto second = io.await(events.next());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->stateVersion.value, 3u);

  service->stopObserving();
  EXPECT_FALSE(io.await(events.next()));
  ASSERT_TRUE(registry->remove(added->id));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(list().stateVersion.value, 3u);
}

TEST_F(WorkspaceServiceTest, TheAnnouncerForwardsEveryEventOnceAndStopsWhenTold) {
  auto sessions = std::make_shared<CountingBroadcast>();
  auto announcer = std::make_shared<WorkspaceAnnouncer>(io.executor(), service, sessions);
  service->startObserving();
  announcer->start();
  announcer->start();
  ASSERT_TRUE(registry->add(folder("one"), "One", domain::AccessPolicy::readWrite));
  ASSERT_TRUE(registry->add(folder("two"), "Two", domain::AccessPolicy::readWrite));
  EXPECT_TRUE(eventually([&] { return sessions->seen().size() == 2; }));
  EXPECT_EQ(sessions->seen(), (std::vector<std::uint64_t>{2, 3}));

  announcer->stop();
  ASSERT_TRUE(registry->add(folder("three"), "Three", domain::AccessPolicy::readWrite));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sessions->seen().size(), 2u);
}

}  // namespace
}  // namespace qv::agent::testing
