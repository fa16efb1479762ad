#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include <mutex>

#include "AgentCore/JournalPrinting.h"
#include "AgentCore/TimeTestSupport.h"
#include "AgentCore/journal/AccessJournal.h"
#include "core/Text.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::Async;
using concurrency::testing::runToEnd;
namespace Case = AccessOutcomeCase;

constexpr double start = 1'741'348'800;

// The in-memory store with failures and retention runs to observe.
class SpyStorage final : public AccessJournalStorage {
 public:
  std::expected<void, std::error_code> append(const AccessRecord& record) override {
    std::lock_guard lock(mutex);
    if (failAppends) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
    return memory.append(record);
  }
  std::expected<std::vector<AccessRecord>, std::error_code> records(const AccessQuery& query) override {
    return memory.records(query);
  }
  std::expected<std::uint64_t, std::error_code> lastSequence() override {
    std::lock_guard lock(mutex);
    ++lastSequenceCalls;
    if (failLastSequence) return std::unexpected(std::make_error_code(std::errc::io_error));
    return stored;
  }
  std::expected<void, std::error_code> enforce(const AccessJournalLimits& limits) override {
    std::lock_guard lock(mutex);
    enforced.push_back(limits);
    return {};
  }
  std::vector<AccessRecord> records() { return memory.snapshot(); }

  std::mutex mutex;
  InMemoryAccessJournalStorage memory;
  bool failAppends = false;
  bool failLastSequence = false;
  std::uint64_t stored = 0;
  int lastSequenceCalls = 0;
  std::vector<AccessJournalLimits> enforced;
};

class AccessJournalTest : public ::testing::Test {
 protected:
  std::shared_ptr<AccessJournal> makeJournal(bool enabled = true) {
    DeviceNaming naming = [this](DeviceID device) -> Async<std::optional<std::string>> {
      ++namingCalls;
      if (device.rawValue == "unknown") co_return std::nullopt;
      co_return "Name of " + device.rawValue;
    };
    return AccessJournal::make(context.get_executor(), storage, AccessJournalLimits{30, 1000}, enabled,
                               std::move(naming), std::chrono::seconds(60), clock, blocking);
  }
  void record(const std::shared_ptr<AccessJournal>& journal, MessageType operation,
              std::optional<std::string> device = "phone", AccessOutcome outcome = Case::succeeded{},
              std::optional<AccessSubject> subject = std::nullopt, std::optional<Timestamp> date = std::nullopt) {
    std::optional<DeviceID> id;
    if (device) id = DeviceID{*device};
    runToEnd(context, journal->record(operation, id, std::move(outcome), std::move(subject),
                                      date ? AccessProvenance::claimed : AccessProvenance::observed, date));
  }
  void flush(const std::shared_ptr<AccessJournal>& journal) { runToEnd(context, journal->flush()); }
  void setEnabled(const std::shared_ptr<AccessJournal>& journal, bool on) {
    runToEnd(context, journal->setEnabled(on));
  }
  std::vector<AccessRecord> query(const std::shared_ptr<AccessJournal>& journal, std::int64_t limit = 100) {
    return runToEnd(context, journal->query(AccessQuery{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                        true, limit}));
  }
  std::vector<MessageType> storedOperations() {
    std::vector<MessageType> operations;
    for (const auto& record : storage->records()) operations.push_back(record.operation);
    return operations;
  }

  asio::io_context context;
  ManualClock clock{at(start)};
  std::shared_ptr<SpyStorage> storage = std::make_shared<SpyStorage>();
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking =
      concurrency::BlockingIOExecutor::make(context.get_executor(), "test.journal", 2);
  int namingCalls = 0;
};

TEST_F(AccessJournalTest, RepeatsWithinTheWindowFoldIntoOnePendingRecord) {
  auto journal = makeJournal();
  for (int request = 0; request < 10; ++request) {
    record(journal, MessageType::listWorkspaces);
    clock.advance(std::chrono::seconds(5));
  }
  EXPECT_TRUE(storage->records().empty());
  auto pending = query(journal);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].sequence, 1u);
  EXPECT_EQ(pending[0].repeats, 10);
  EXPECT_EQ(pending[0].occurredAt, at(start));
  EXPECT_EQ(pending[0].lastOccurredAt, at(start + 45));
  EXPECT_EQ(pending[0].deviceName, "Name of phone");
  EXPECT_EQ(namingCalls, 10);

  flush(journal);
  ASSERT_EQ(storage->records().size(), 1u);
  EXPECT_EQ(storage->records()[0].repeats, 10);
  flush(journal);
  EXPECT_EQ(storage->records().size(), 1u);
}

TEST_F(AccessJournalTest, WindowIsMeasuredFromTheLastOccurrence) {
  auto journal = makeJournal();
  record(journal, MessageType::readFile);
  clock.advance(std::chrono::seconds(60));
  record(journal, MessageType::readFile);
  clock.advance(std::chrono::seconds(61));
  record(journal, MessageType::readFile);
  clock.advance(std::chrono::seconds(-500));  // the clock went back
  record(journal, MessageType::readFile);
  auto records = query(journal);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].sequence, 2u);
  EXPECT_EQ(records[0].repeats, 2);
  EXPECT_EQ(records[1].sequence, 1u);
  EXPECT_EQ(records[1].repeats, 2);
  EXPECT_EQ(storage->records().size(), 1u);
}

TEST_F(AccessJournalTest, DifferentOperationsNeverFold) {
  struct Row {
    const char* name;
    MessageType operation;
    std::optional<std::string> device;
    AccessOutcome outcome;
    std::optional<AccessSubject> subject;
  };
  const Row rows[] = {
      {"other device", MessageType::readFile, "tablet", Case::succeeded{}, AccessSubject{.path = "a"}},
      {"other outcome", MessageType::readFile, "phone", Case::failed{"X"}, AccessSubject{.path = "a"}},
      {"other subject", MessageType::readFile, "phone", Case::succeeded{}, AccessSubject{.path = "b"}},
      {"other operation", MessageType::writeFile, "phone", Case::succeeded{}, AccessSubject{.path = "a"}},
  };
  for (const auto& row : rows) {
    storage = std::make_shared<SpyStorage>();
    auto journal = makeJournal();
    record(journal, MessageType::readFile, "phone", Case::succeeded{}, AccessSubject{.path = "a"});
    record(journal, row.operation, row.device, row.outcome, row.subject);
    EXPECT_EQ(query(journal).size(), 2u) << row.name;
  }
}

TEST_F(AccessJournalTest, DeviceDatesAreHeldWithinThirtyDaysAndNeverFold) {
  auto journal = makeJournal();
  record(journal, MessageType::listWorkspaces);
  const std::pair<double, double> dates[] = {
      {start - 40 * 86400, start - 30 * 86400}, {start + 3600, start}, {start - 2 * 86400, start - 2 * 86400}};
  for (const auto& [given, stored] : dates) {
    record(journal, MessageType::reportDeviceCopy, "phone", Case::succeeded{}, AccessSubject{.path = "a"}, at(given));
    EXPECT_EQ(query(journal, 1)[0].occurredAt, at(stored));
  }
  // The pending record went to storage first, and the identical reports took a number each.
  auto records = query(journal);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].sequence, 4u);
  EXPECT_EQ(records[0].provenance, AccessProvenance::claimed);
  EXPECT_EQ(storedOperations().front(), MessageType::listWorkspaces);
  EXPECT_EQ(AccessJournal::clamp(at(start - 40 * 86400), at(start)), at(start - 2'592'000));
}

TEST_F(AccessJournalTest, EmptySubjectAndUnknownDeviceAreStoredAsAbsent) {
  auto journal = makeJournal();
  record(journal, MessageType::readFile, "unknown", Case::succeeded{}, AccessSubject{});
  auto records = query(journal);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].subject);
  EXPECT_FALSE(records[0].deviceName);
  EXPECT_EQ(records[0].device, DeviceID{"unknown"});
}

// Texts a device supplies are kept to a stated length, cut on a character boundary.
TEST_F(AccessJournalTest, DeviceTextsAreCutToTheirLimit) {
  auto journal = makeJournal();
  const std::string longPath = "a" + std::string(3000, 'b');
  std::string wide;
  while (wide.size() < 2000) wide += "\xC3\xA9";  // "é", two bytes each
  AccessSubject subject;
  subject.path = longPath;
  subject.detail = "x" + wide;  // odd: the limit falls inside a character
  subject.kind = "short";
  record(journal, MessageType::readFile, std::string(5000, 'n'), Case::succeeded{}, subject);
  auto records = query(journal);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0].subject);
  EXPECT_EQ(records[0].subject->path, longPath.substr(0, AccessJournal::deviceTextLimit));
  EXPECT_EQ(records[0].subject->detail->size(), AccessJournal::deviceTextLimit - 1);
  EXPECT_TRUE(qv::text::isValidUtf8(*records[0].subject->detail));
  EXPECT_EQ(records[0].subject->kind, "short");
  EXPECT_EQ(records[0].deviceName->size(), AccessJournal::deviceTextLimit);
}

TEST_F(AccessJournalTest, NumberingContinuesAfterRestartAndIsAskedOnce) {
  storage->stored = 41;
  auto journal = makeJournal();
  record(journal, MessageType::readFile);
  record(journal, MessageType::writeFile);
  EXPECT_EQ(query(journal)[0].sequence, 43u);
  EXPECT_EQ(storage->lastSequenceCalls, 1);

  auto failing = std::make_shared<SpyStorage>();
  failing->failLastSequence = true;
  storage = failing;
  auto fresh = makeJournal();
  record(fresh, MessageType::readFile);
  EXPECT_EQ(query(fresh)[0].sequence, 1u);
}

TEST_F(AccessJournalTest, SwitchingOffWritesTheLastRecordAndIgnoresLaterCalls) {
  auto journal = makeJournal();
  record(journal, MessageType::readFile);
  setEnabled(journal, true);  // already on: nothing
  setEnabled(journal, false);
  EXPECT_EQ(storedOperations(), (std::vector<MessageType>{MessageType::readFile, JournalMessageType::journalTurnedOff}));
  setEnabled(journal, false);
  const int namesAsked = namingCalls;
  record(journal, MessageType::writeFile);
  EXPECT_EQ(namingCalls, namesAsked);
  EXPECT_FALSE(runToEnd(context, journal->isEnabled()));
  EXPECT_EQ(query(journal).size(), 2u);

  setEnabled(journal, true);
  auto records = query(journal);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].operation, JournalMessageType::journalTurnedOn);
  EXPECT_FALSE(records[0].device);
  EXPECT_EQ(storage->records().size(), 2u);
}

TEST_F(AccessJournalTest, DisabledJournalNeverLoadsAndStillAnswersQueries) {
  auto journal = makeJournal(false);
  record(journal, MessageType::readFile);
  EXPECT_EQ(storage->lastSequenceCalls, 0);
  ASSERT_TRUE(storage->memory.append(AccessRecord{5, at(start), at(start), std::nullopt, std::nullopt,
                                                  MessageType::readFile, Case::succeeded{}, std::nullopt, 1,
                                                  AccessProvenance::observed}));
  EXPECT_EQ(query(journal).size(), 1u);
}

TEST_F(AccessJournalTest, QueryPutsTheMatchingPendingRecordFirstWithinTheLimit) {
  auto journal = makeJournal();
  record(journal, MessageType::readFile);
  record(journal, MessageType::writeFile);
  auto newest = query(journal, 1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].operation, MessageType::writeFile);
  EXPECT_TRUE(query(journal, 0).empty());
  auto other = runToEnd(context, journal->query(AccessQuery{DeviceID{"tablet"}, std::nullopt, std::nullopt,
                                                            std::nullopt, true, 10}));
  EXPECT_TRUE(other.empty());
}

TEST_F(AccessJournalTest, RetentionRunsAfterEveryTwoHundredSuccessfulAppends) {
  auto journal = makeJournal();
  storage->failAppends = true;
  for (int index = 0; index < 50; ++index) record(journal, MessageType{static_cast<std::uint16_t>(0x0300 + index % 2)});
  storage->failAppends = false;
  // The first of these writes the last record that was pending while appends failed.
  for (int index = 0; index < 199; ++index) record(journal, MessageType{static_cast<std::uint16_t>(0x0300 + index % 2)});
  EXPECT_TRUE(storage->enforced.empty());
  record(journal, MessageType::search);
  ASSERT_EQ(storage->enforced.size(), 1u);
  EXPECT_EQ(storage->enforced[0], (AccessJournalLimits{30, 1000}));
  // Lost appends leave gaps in the numbers, never repeats.
  EXPECT_EQ(storage->records().front().sequence, 50u);
}

TEST_F(AccessJournalTest, CallsInFlightTogetherTakeTurnsWithoutLosingARecord) {
  storage->stored = 10;
  auto journal = makeJournal();
  std::vector<std::shared_ptr<concurrency::testing::Started<void>>> calls;
  for (int index = 0; index < 20; ++index)
    calls.push_back(concurrency::testing::start(
        context, journal->record(MessageType{static_cast<std::uint16_t>(0x0300 + index)}, DeviceID{"phone"},
                                 Case::succeeded{}, std::nullopt)));
  context.restart();
  while (std::any_of(calls.begin(), calls.end(), [](const auto& call) { return !call->done(); })) context.run_one();
  flush(journal);
  auto records = storage->records();
  ASSERT_EQ(records.size(), 20u);
  for (std::size_t index = 0; index < records.size(); ++index) {
    EXPECT_EQ(records[index].sequence, 11 + index);
    EXPECT_EQ(records[index].operation.rawValue, 0x0300 + index);
  }
  EXPECT_EQ(storage->lastSequenceCalls, 1);
}

}  // namespace
}  // namespace qv::agent
