// Searches over one and every workspace through the service face: limits across workspaces, growing
// counts, skipped and refused workspaces, bad patterns, and a slow device that holds the engine back.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "AgentCore/AgentCoreTesting.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/SearchAgentService.h"
#include "WireProtocol/WireCodec.h"
#include "AgentCore/workspaces/SharedFoldersFixture.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::agent::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wire::MessageType;
using Kind = contracts::SearchProgressDTO::Kind;

void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

struct Received {
  std::vector<contracts::SearchProgressDTO> items;
  std::optional<ServiceFailure> failure;

  std::int64_t matches() const {
    return std::count_if(items.begin(), items.end(), [](const auto& item) { return item.kind == Kind::match; });
  }
  const contracts::SearchProgressDTO& last() const { return items.back(); }
};

class SearchServiceTest : public SharedFoldersFixture {
 protected:
  domain::WorkspaceID share(const std::string& name, int matching, int others = 0) {
    auto path = folder(name);
    for (int n = 0; n < matching; ++n) writeText(path / ("m" + std::to_string(n) + ".txt"), "a needle here\n");
    for (int n = 0; n < others; ++n) writeText(path / "more" / ("o" + std::to_string(n) + ".txt"), "hay\n");
    auto added = registry->add(path, name, domain::AccessPolicy::readWrite);
    EXPECT_TRUE(added);
    return added->id;
  }
  std::string request(std::optional<domain::WorkspaceID> workspace, const std::string& query, std::int64_t limit,
                      const std::string& extra = R"("subpath":[],"isRegularExpression":false)") const {
    return std::string("{") + (workspace ? R"("workspace":")" + workspace->rawValue.text() + "\"," : "") + extra +
           R"(,"query":")" + query + R"(","scope":"contents","isCaseSensitive":false,"fileExtensions":[],)" +
           R"("respectsIgnoreFiles":true,"limit":)" + std::to_string(limit) + "}";
  }
  // Every item until the end; with `pause`, a slow device that waits between items.
  Received search(const std::string& json, std::chrono::milliseconds pause = 0ms) {
    auto outcome = io.await(service->handle(makeRequest(MessageType::search, domain::CapabilitySet::files,
                                                        qv::Bytes::fromText(json))));
    Received received;
    if (auto* failed = failureOf(outcome)) {
      received.failure = *failed;
      return received;
    }
    auto& items = std::get<ServiceOutcomeCase::stream>(outcome).items;
    for (;;) {
      auto next = io.await(items.next());
      if (!next) {
        received.failure = next.error();
        break;
      }
      if (!*next) break;
      EXPECT_EQ((**next).messageType, MessageType::searchProgress);
      received.items.push_back(*wire::WireCodec().decode<contracts::SearchProgressDTO>((**next).payload.span()));
      if (pause > 0ms) std::this_thread::sleep_for(pause);
    }
    return received;
  }

  std::shared_ptr<concurrency::BlockingIOExecutor> blocking =
      concurrency::BlockingIOExecutor::make(io.executor(), "quorvantel.blocking-io", 2);
  std::shared_ptr<SearchAgentService> service = std::make_shared<SearchAgentService>(
      io.executor(), registry, std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>()), blocking,
      std::make_shared<files::SystemFileSystem>());
};

TEST_F(SearchServiceTest, EverywhereWithNothingSharedFinishesAtZero) {
  auto received = search(request(std::nullopt, "needle", 10));
  ASSERT_EQ(received.items.size(), 1u);
  EXPECT_EQ(received.last().kind, Kind::finished);
  EXPECT_EQ(received.last().count, 0);
}

TEST_F(SearchServiceTest, RequestsThatCannotStart) {
  auto id = share("A", 1);
  writeText(folder("A") / "file.txt", "x");
  auto everywhereWithFolder = search(request(std::nullopt, "needle", 10, R"("subpath":["src"],"isRegularExpression":false)"));
  ASSERT_TRUE(everywhereWithFolder.failure);
  EXPECT_EQ(everywhereWithFolder.failure->code, "MALFORMED_PATH");
  EXPECT_EQ(everywhereWithFolder.failure->domain, "search");
  EXPECT_TRUE(everywhereWithFolder.items.empty());

  auto startAtFile = search(request(id, "needle", 10, R"("subpath":["file.txt"],"isRegularExpression":false)"));
  ASSERT_TRUE(startAtFile.failure);
  EXPECT_EQ(startAtFile.failure->code, "NOT_FOUND");
  EXPECT_EQ(startAtFile.failure->domain, "search");

  auto badPattern = search(request(id, "(unclosed", 10, R"("subpath":[],"isRegularExpression":true)"));
  ASSERT_TRUE(badPattern.failure);
  EXPECT_EQ(badPattern.matches(), 0);

  auto unknown = search(request(domain::WorkspaceID{qv::Uuid::random()}, "needle", 10));
  ASSERT_TRUE(unknown.failure);

  auto malformed = io.await(service->handle(makeRequest(MessageType::search, domain::CapabilitySet::files,
                                                        qv::Bytes::fromText("{}"))));
  ASSERT_TRUE(failureOf(malformed));
  EXPECT_EQ(failureOf(malformed)->code, "MALFORMED_MESSAGE");
  auto other = io.await(service->handle(makeRequest(MessageType::searchProgress, domain::CapabilitySet::files)));
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::unsupported>(other));
}

TEST_F(SearchServiceTest, OneLimitSpansTheWorkspaces) {
  share("A", 6);
  share("B", 7);
  auto received = search(request(std::nullopt, "needle", 10));
  EXPECT_EQ(received.matches(), 10);
  EXPECT_EQ(received.last().kind, Kind::limitReached);
  EXPECT_EQ(received.last().count, 10);
  EXPECT_EQ(std::count_if(received.items.begin(), received.items.end(),
                          [](const auto& item) { return item.kind == Kind::finished; }),
            0);

  auto all = search(request(std::nullopt, "needle", 100));
  EXPECT_EQ(all.matches(), 13);
  EXPECT_EQ(all.last().kind, Kind::finished);
  EXPECT_EQ(all.last().count, 13);
}

TEST_F(SearchServiceTest, FileCountsKeepGrowingAcrossWorkspacesAndMissingOnesAreSkipped) {
  share("A", 0, 600);
  auto gone = share("B gone", 2);
  share("C", 1, 300);
  fs::remove_all(folder("B gone"));
  registry->refreshAvailability();
  (void)gone;
  auto received = search(request(std::nullopt, "needle", 100));
  std::vector<std::int64_t> counts;
  for (const auto& item : received.items) {
    if (item.kind == Kind::scanned) counts.push_back(*item.count);
  }
  ASSERT_FALSE(counts.empty());
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_GT(counts.back(), 600);
  EXPECT_EQ(received.last().kind, Kind::finished);
  EXPECT_EQ(received.last().count, 1);
}

TEST_F(SearchServiceTest, ASlowDeviceLosesNothing) {
  auto id = share("A", 600);
  auto received = search(request(id, "needle", 1000), 1ms);
  EXPECT_FALSE(received.failure);
  EXPECT_EQ(received.matches(), 600);
  EXPECT_EQ(received.last().kind, Kind::finished);
  EXPECT_EQ(received.last().count, 600);
}

TEST_F(SearchServiceTest, AnUnreadStreamHoldsTheEngineBackAndDroppingItEndsTheSearch) {
  auto id = share("A", 2000);
  auto outcome = io.await(service->handle(makeRequest(MessageType::search, domain::CapabilitySet::files,
                                                      qv::Bytes::fromText(request(id, "needle", 100000)))));
  {
    auto items = std::move(std::get<ServiceOutcomeCase::stream>(outcome).items);
    // Nobody reads: the engine fills the buffer and waits for room instead of walking on.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(io.await(blocking->runningCount()), 1);
  }
  // Dropped: the search is cancelled, its engine job ends and the search task lets go of the service.
  bool idle = false;
  for (int i = 0; i < 300 && !idle; ++i) {
    std::this_thread::sleep_for(10ms);
    idle = io.await(blocking->runningCount()) == 0 && service.use_count() == 1;
  }
  EXPECT_TRUE(idle);
}

// Many searches of one session, none read: together they hold about one budget of answer bytes (each
// may hold one item beyond it), not a full buffer each; what is read is given back.
TEST_F(SearchServiceTest, ASessionsUnreadSearchesShareOneBudgetOfAnswerBytes) {
  const auto path = folder("Wide");
  const std::string line = std::string(20000, 'a') + " needle " + std::string(20000, 'z') + "\n";
  for (int n = 0; n < 300; ++n) writeText(path / ("w" + std::to_string(n) + ".txt"), line + line);
  auto added = registry->add(path, "Wide", domain::AccessPolicy::readWrite);
  ASSERT_TRUE(added);
  constexpr int searches = 8;
  // Every search walks at once.
  auto wide = std::make_shared<SearchAgentService>(
      io.executor(), registry, std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>()),
      concurrency::BlockingIOExecutor::make(io.executor(), "quorvantel.blocking-io", searches),
      std::make_shared<files::SystemFileSystem>());
  std::vector<ServiceItemStream> streams;
  for (int n = 0; n < searches; ++n) {
    auto outcome =
        io.await(wide->handle(makeRequest(MessageType::search, domain::CapabilitySet::files,
                                          qv::Bytes::fromText(request(added->id, "needle", 100000)))));
    streams.push_back(std::move(std::get<ServiceOutcomeCase::stream>(outcome).items));
  }
  const ConnectionID session{};
  // The engines fill what they may and wait: past half the budget and then still for a while (a busy
  // machine may leave them unscheduled for a moment well before that).
  std::int64_t held = 0;
  int unchanged = 0;
  for (int i = 0; i < 3000 && (held <= SearchAgentService::sessionAnswerBytes / 2 || unchanged < 10); ++i) {
    std::this_thread::sleep_for(20ms);
    const auto now = wide->heldAnswerBytes(session);
    unchanged = now == held ? unchanged + 1 : 0;
    held = now;
  }
  // An item of a cut line: about 1.5 KB of line text, two context lines and the path.
  constexpr std::int64_t largestItem = 4096;
  EXPECT_GT(held, SearchAgentService::sessionAnswerBytes / 2);
  EXPECT_LE(held, SearchAgentService::sessionAnswerBytes + searches * largestItem);

  // Reading gives room back; the readers then reach every match.
  std::int64_t matches = 0;
  for (auto& stream : streams) {
    for (;;) {
      auto next = io.await(stream.next());
      ASSERT_TRUE(next);
      if (!*next) break;
      auto item = wire::WireCodec().decode<contracts::SearchProgressDTO>((**next).payload.span());
      ASSERT_TRUE(item);
      EXPECT_LE(static_cast<std::int64_t>((**next).payload.size()), largestItem);
      if (item->kind == Kind::match) ++matches;
    }
  }
  EXPECT_EQ(matches, searches * 600);
  streams.clear();
  for (int i = 0; i < 100 && wide->heldAnswerBytes(session) != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(wide->heldAnswerBytes(session), 0);
}

}  // namespace
}  // namespace qv::agent::testing
