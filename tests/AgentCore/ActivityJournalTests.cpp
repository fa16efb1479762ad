#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include <filesystem>
#include <fstream>

#include "AgentCore/TimeTestSupport.h"
#include "AgentCore/journal/ActivityJournal.h"
#include "core/Coder.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

using concurrency::Async;
using concurrency::AsyncStream;
using concurrency::testing::runToEnd;
using Event = wire::AgentJournalEvent;

class FailingStorage final : public ActivityJournalStorage {
 public:
  std::expected<StoredActivity, std::error_code> load() override {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }
  std::expected<void, std::error_code> save(const std::vector<ActivityEntry>&) override {
    return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
  }
};

class ActivityJournalTest : public ::testing::Test {
 protected:
  std::shared_ptr<ActivityJournal> makeJournal(std::shared_ptr<ActivityJournalStorage> storage,
                                               std::int64_t limit = 500) {
    DeviceNaming naming = [](DeviceID device) -> Async<std::optional<std::string>> {
      if (device.rawValue == "stranger") co_return std::nullopt;
      co_return "Name of " + device.rawValue;
    };
    return ActivityJournal::make(context.get_executor(), std::move(storage), limit, std::move(naming), clock,
                                 blocking);
  }
  ActivityEntry append(const std::shared_ptr<ActivityJournal>& journal, Event event = Event::deviceConnected,
                       std::optional<std::string> causedBy = std::nullopt) {
    std::optional<DeviceID> device;
    if (causedBy) device = DeviceID{*causedBy};
    return runToEnd(context, journal->append(event, "subject", device));
  }
  std::vector<std::uint64_t> page(const std::shared_ptr<ActivityJournal>& journal, std::optional<std::uint64_t> after,
                                  std::optional<std::string> excluding, std::int64_t limit) {
    std::optional<DeviceID> device;
    if (excluding) device = DeviceID{*excluding};
    std::vector<std::uint64_t> sequences;
    for (const auto& entry : runToEnd(context, journal->entries(after, device, limit)))
      sequences.push_back(entry.sequence);
    return sequences;
  }
  std::optional<ActivityEntry> next(AsyncStream<ActivityEntry>& stream) {
    return runToEnd(context, stream.next());
  }

  asio::io_context context;
  ManualClock clock{at(1'700'000'000)};
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking =
      concurrency::BlockingIOExecutor::make(context.get_executor(), "test.activity", 2);
  std::shared_ptr<InMemoryActivityJournalStorage> memory = std::make_shared<InMemoryActivityJournalStorage>();
};

TEST_F(ActivityJournalTest, NumbersContinueAfterRestartAndTheOldestLeaveAtTheLimit) {
  auto journal = makeJournal(memory);
  EXPECT_EQ(append(journal).sequence, 1u);
  EXPECT_EQ(append(journal, Event::sessionEnded).sequence, 2u);
  auto restarted = makeJournal(memory);
  EXPECT_EQ(runToEnd(context, restarted->count()), 2);
  EXPECT_EQ(append(restarted).sequence, 3u);

  auto bounded = makeJournal(std::make_shared<InMemoryActivityJournalStorage>(), 500);
  for (int index = 0; index < 501; ++index) append(bounded);
  EXPECT_EQ(runToEnd(context, bounded->count()), 500);
  auto all = page(bounded, std::nullopt, std::nullopt, 1000);
  EXPECT_EQ(all.front(), 2u);
  EXPECT_EQ(all.back(), 501u);
}

TEST_F(ActivityJournalTest, PagesAfterASequenceLeavingOutTheAskingDevice) {
  auto journal = makeJournal(memory, 20);
  for (int index = 0; index < 12; ++index)
    append(journal, Event::deviceConnected, index % 3 == 0 ? std::optional<std::string>("A")
                                             : index % 3 == 1 ? std::optional<std::string>("B")
                                                              : std::nullopt);
  EXPECT_EQ(page(journal, std::nullopt, std::nullopt, 3), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(page(journal, 0, std::nullopt, 3), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(page(journal, 9, std::nullopt, 10), (std::vector<std::uint64_t>{10, 11, 12}));
  EXPECT_EQ(page(journal, std::nullopt, "A", 5), (std::vector<std::uint64_t>{2, 3, 5, 6, 8}));
  EXPECT_TRUE(page(journal, std::nullopt, std::nullopt, 0).empty());
  EXPECT_TRUE(page(journal, std::nullopt, std::nullopt, -4).empty());
  auto small = makeJournal(std::make_shared<InMemoryActivityJournalStorage>(), 2);
  for (int index = 0; index < 5; ++index) append(small);
  EXPECT_EQ(page(small, std::nullopt, std::nullopt, 100), (std::vector<std::uint64_t>{4, 5}));
}

TEST_F(ActivityJournalTest, UpdatesDeliverOnlyLaterEntriesNotCausedByTheSubscriber) {
  auto journal = makeJournal(memory);
  append(journal, Event::deviceConnected, "A");
  auto forA = journal->updates(DeviceID{"A"});
  auto forAll = journal->updates(std::nullopt);
  append(journal, Event::deviceDisconnected, "A");
  append(journal, Event::devicePaired, "B");
  append(journal, Event::sessionEnded);
  EXPECT_EQ(next(forA)->sequence, 3u);
  EXPECT_EQ(next(forA)->sequence, 4u);
  EXPECT_EQ(next(forAll)->sequence, 2u);
  EXPECT_EQ(next(forAll)->event, Event::devicePaired);
}

TEST_F(ActivityJournalTest, DroppingAnUpdatesStreamEndsItsSubscription) {
  auto journal = makeJournal(memory);
  {
    auto stream = journal->updates(std::nullopt);
    append(journal);
    EXPECT_TRUE(next(stream));
  }
  append(journal);
  // The relay noticed and let go: no coroutine is left parked on the context.
  context.restart();
  context.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(context.stopped());
}

TEST_F(ActivityJournalTest, FailedStorageStillNumbersReturnsAndDelivers) {
  auto journal = makeJournal(std::make_shared<FailingStorage>());
  auto stream = journal->updates(std::nullopt);
  auto entry = append(journal, Event::authenticationFailed);
  EXPECT_EQ(entry.sequence, 1u);
  EXPECT_EQ(entry.occurredAt, clock.now());
  EXPECT_EQ(next(stream), entry);
  EXPECT_EQ(runToEnd(context, journal->count()), 1);
}

TEST_F(ActivityJournalTest, SecurityEventsBecomeEntriesNamedAfterTheirDevice) {
  using Kind = security::SecurityEvent::Kind;
  using Outcome = security::SecurityEvent::Outcome;
  struct Row {
    Kind kind;
    Outcome outcome;
    std::optional<Event> event;
  };
  const Row rows[] = {
      {Kind::pairingCompleted, Outcome::succeeded, Event::devicePaired},
      {Kind::pairingCompleted, Outcome::failed, std::nullopt},
      {Kind::pairingCompleted, Outcome::denied, std::nullopt},
      {Kind::deviceRevoked, Outcome::failed, Event::deviceRevoked},
      {Kind::deviceLeft, Outcome::succeeded, Event::deviceRevoked},
      {Kind::authenticationFailed, Outcome::succeeded, Event::authenticationFailed},
      {Kind::authenticationFailed, Outcome::denied, Event::authenticationFailed},
      {Kind::delegationAccepted, Outcome::succeeded, Event::delegationAccepted},
      {Kind::delegationAccepted, Outcome::denied, std::nullopt},
      {Kind::pairingStarted, Outcome::succeeded, std::nullopt},
      {Kind::workspaceAdded, Outcome::succeeded, std::nullopt},
  };
  auto journal = makeJournal(memory);
  for (const auto& row : rows) {
    security::SecurityEvent event;
    event.kind = row.kind;
    event.outcome = row.outcome;
    event.deviceID = DeviceID{"phone"};
    EXPECT_EQ(ActivityJournal::journalEvent(event), row.event) << rawValue(row.kind);
    const auto before = runToEnd(context, journal->count());
    runToEnd(context, journal->record(event));
    auto entries = runToEnd(context, journal->entries(std::nullopt, std::nullopt, 500));
    ASSERT_EQ(static_cast<std::int64_t>(entries.size()), before + (row.event ? 1 : 0)) << rawValue(row.kind);
    if (!row.event) continue;
    EXPECT_EQ(entries.back().event, *row.event);
    EXPECT_EQ(entries.back().subject, "Name of phone");
    EXPECT_FALSE(entries.back().causedBy);
  }
  security::SecurityEvent anonymous;
  anonymous.kind = Kind::authenticationFailed;
  runToEnd(context, journal->record(anonymous));
  security::SecurityEvent stranger = anonymous;
  stranger.deviceID = DeviceID{"stranger"};
  runToEnd(context, journal->record(stranger));
  auto entries = runToEnd(context, journal->entries(std::nullopt, std::nullopt, 500));
  EXPECT_FALSE(entries[entries.size() - 2].subject);
  EXPECT_FALSE(entries.back().subject);
}

TEST_F(ActivityJournalTest, TheSecurityAuditLogHandsOverWhatItStored) {
  auto journal = makeJournal(memory);
  security::SecurityAuditLog audit(std::make_shared<security::InMemoryAuditStorage>(), 100, journal,
                                   [this] { return clock.now(); });
  ASSERT_TRUE(audit.record(security::SecurityEvent::Kind::pairingCompleted, security::SecurityEvent::Outcome::succeeded,
                           DeviceID{"tablet"}));
  ASSERT_TRUE(audit.record(security::SecurityEvent::Kind::deviceLeft, security::SecurityEvent::Outcome::succeeded,
                           DeviceID{"tablet"}));
  context.restart();
  while (runToEnd(context, journal->count()) < 2) context.run_one();
  auto entries = runToEnd(context, journal->entries(std::nullopt, std::nullopt, 10));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].event, Event::devicePaired);
  EXPECT_EQ(entries[1].event, Event::deviceRevoked);
  EXPECT_EQ(entries[1].subject, "Name of tablet");
}

TEST(ActivityEntryTest, StoredFormAndWireForm) {
  const ActivityEntry entry{7, at(1.5), Event::delegationAccepted, "Phone", DeviceID{"d"}};
  EXPECT_EQ(*encodeText(entry, CodingContext::seconds()),
            R"({"sequence":7,"occurredAt":1.5,"event":"delegationAccepted","subject":"Phone","causedBy":{"rawValue":"d"}})");
  auto bare = decodeText<ActivityEntry>(R"({"sequence":1,"occurredAt":2,"event":"sessionEnded","subject":null})",
                                        CodingContext::seconds());
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->subject);
  EXPECT_FALSE(bare->causedBy);
  EXPECT_EQ(entry.dto(), wire::AgentJournalEntryDTO::make(7, at(1.5), Event::delegationAccepted, "Phone"));
}

class FileActivityJournalTest : public ActivityJournalTest {
 protected:
  std::filesystem::path file() const { return folder.path() / "data" / "activity-journal.json"; }
  std::filesystem::path damaged() const { return folder.path() / "data" / "activity-journal.damaged.json"; }
  void write(std::string_view text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  static std::string entry(std::uint64_t sequence, std::string_view event = "deviceConnected") {
    return R"({"sequence":)" + std::to_string(sequence) + R"(,"occurredAt":1,"event":")" + std::string(event) + "\"}";
  }

  test::TemporaryFolder folder;
};

TEST_F(FileActivityJournalTest, SavesAndLoadsTheWholeList) {
  auto storage = std::make_shared<FileActivityJournalStorage>(file());
  auto journal = makeJournal(storage);
  EXPECT_EQ(runToEnd(context, journal->count()), 0);
  append(journal, Event::deviceConnected, "A");
  append(journal, Event::deviceRevoked);
  auto reloaded = makeJournal(std::make_shared<FileActivityJournalStorage>(file()));
  auto entries = runToEnd(context, reloaded->entries(std::nullopt, std::nullopt, 10));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].causedBy, DeviceID{"A"});
  EXPECT_EQ(entries[1].event, Event::deviceRevoked);
  EXPECT_FALSE(std::filesystem::exists(damaged()));
}

TEST_F(FileActivityJournalTest, DamagedFilesKeepEveryReadableEntryAndTheNumbering) {
  struct Row {
    const char* name;
    std::string stored;
    std::vector<std::uint64_t> kept;
    std::uint64_t next;
  };
  const Row rows[] = {
      {"one bad entry", "[" + entry(4) + "," + entry(5, "deviceExploded") + "," + entry(6) + "]", {4, 6}, 7},
      // An entry of a newer agent that devices may have seen keeps its number taken.
      {"newest entry unreadable", "[" + entry(4) + "," + entry(5, "deviceExploded") + "]", {4}, 6},
      {"cut short", "[" + entry(4) + "," + entry(5) + "," + entry(6).substr(0, 20), {4, 5}, 6},
      {"cut after an entry", "[" + entry(4) + ",", {4}, 5},
      {"not an entry", "[" + entry(4) + ",[1,{\"a\":\"]\"}],\"x\"," + entry(9) + "]", {4, 9}, 10},
      {"trailing text", "[" + entry(4) + "]xyz", {4}, 5},
      {"stray closing braces", "[}" + entry(4) + ",}}" + entry(5) + "]", {4, 5}, 6},
      {"not a list", "{\"sequence\":1}", {}, 1},
  };
  for (const auto& row : rows) {
    std::filesystem::remove(damaged());
    write(row.stored);
    auto journal = makeJournal(std::make_shared<FileActivityJournalStorage>(file()));
    EXPECT_EQ(page(journal, std::nullopt, std::nullopt, 10), row.kept) << row.name;
    const auto next = append(journal).sequence;
    EXPECT_EQ(next, row.next) << row.name;
    // What could not be read was moved aside, not overwritten.
    std::ifstream aside(damaged(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), row.stored) << row.name;
    auto reread = FileActivityJournalStorage::read([&] {
      std::ifstream in(file(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    EXPECT_FALSE(reread.isDamaged) << row.name;
    EXPECT_EQ(reread.stored.entries.size(), row.kept.size() + 1) << row.name;
  }
}

TEST_F(FileActivityJournalTest, MissingFileIsAnEmptyJournalAndNothingIsMovedAside) {
  auto journal = makeJournal(std::make_shared<FileActivityJournalStorage>(file()));
  EXPECT_EQ(append(journal).sequence, 1u);
  EXPECT_TRUE(std::filesystem::exists(file()));
  EXPECT_FALSE(std::filesystem::exists(damaged()));
  EXPECT_FALSE(FileActivityJournalStorage::read("  []  ").isDamaged);
  EXPECT_FALSE(FileActivityJournalStorage::read("").isDamaged);
}

}  // namespace
}  // namespace qv::agent
