#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "AgentCore/JournalPrinting.h"
#include "AgentCore/TimeTestSupport.h"
#include "AgentCore/journal/AccessJournalStorage.h"
#include "core/Coder.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;

// 2025-03-07 12:00:00 UTC.
constexpr double march7Noon = 1741348800;
constexpr double day = 86400;

AccessRecord recordAt(std::uint64_t sequence, double seconds, std::string path = "a.txt") {
  return AccessRecord{sequence, at(seconds), at(seconds), DeviceID{"phone"}, "Phone", MessageType::readFile,
                      AccessOutcomeCase::succeeded{}, AccessSubject{.path = std::move(path)}, 1,
                      AccessProvenance::observed};
}

AccessQuery everything(std::int64_t limit = 1000) {
  return AccessQuery{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, limit};
}

std::vector<std::uint64_t> sequences(const std::vector<AccessRecord>& records) {
  std::vector<std::uint64_t> out;
  for (const auto& record : records) out.push_back(record.sequence);
  return out;
}

void writeFile(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class FileAccessJournalStorageTest : public ::testing::Test {
 protected:
  fs::path directory() const { return folder.path() / "access"; }
  FileAccessJournalStorage storage(std::string_view zone = "UTC") {
    return FileAccessJournalStorage(directory(), *domain::Calendar::named(zone), clock);
  }

  test::TemporaryFolder folder;
  ManualClock clock{at(march7Noon)};
};

TEST_F(FileAccessJournalStorageTest, MissingFolderIsAnEmptyJournalUntilTheFirstAppend) {
  auto store = storage();
  EXPECT_TRUE(store.records(everything())->empty());
  EXPECT_EQ(*store.lastSequence(), 0u);
  EXPECT_TRUE(store.enforce({30, 1}));
  EXPECT_FALSE(fs::exists(directory()));

  ASSERT_TRUE(store.append(recordAt(1, march7Noon)));
  ASSERT_TRUE(store.append(recordAt(2, march7Noon + 60)));
  ASSERT_TRUE(store.append(recordAt(3, march7Noon + day)));
  EXPECT_EQ(store.dayNames(), (std::vector<std::string>{"2025-03-07", "2025-03-08"}));
  EXPECT_EQ(sequences(store.readRecords("2025-03-07")), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ((fs::status(directory()).permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_EQ(sequences(*store.records(everything())), (std::vector<std::uint64_t>{3, 2, 1}));
  EXPECT_EQ(*store.lastSequence(), 3u);
}

TEST_F(FileAccessJournalStorageTest, DayFilesFollowTheFirstOccurrenceInTheStoreZone) {
  // 23:30 UTC on 7 March: already 8 March in Tokyo, still 7 March in New York.
  const double lateEvening = march7Noon + 11.5 * 3600;
  struct Row {
    const char* zone;
    const char* file;
  };
  for (const Row& row : {Row{"UTC", "2025-03-07.jsonl"}, Row{"Asia/Tokyo", "2025-03-08.jsonl"},
                         Row{"America/New_York", "2025-03-07.jsonl"}})
    EXPECT_EQ(storage(row.zone).fileFor(at(lateEvening)).filename(), row.file) << row.zone;

  // A folded record first seen before midnight and written after it stays with its first day.
  auto folded = recordAt(1, lateEvening);
  folded.lastOccurredAt = at(lateEvening + 3600);
  auto store = storage();
  ASSERT_TRUE(store.append(folded));
  EXPECT_EQ(store.dayNames(), std::vector<std::string>{"2025-03-07"});
}

TEST_F(FileAccessJournalStorageTest, UnreadableLinesAndStrayFilesAreSkipped) {
  auto store = storage();
  ASSERT_TRUE(store.append(recordAt(1, march7Noon)));
  const auto file = directory() / "2025-03-07.jsonl";
  writeFile(file, readFile(file) + "\n{not json}\n" + R"({"sequence":2})" + "\n");
  ASSERT_TRUE(store.append(recordAt(3, march7Noon)));
  EXPECT_EQ(sequences(store.readRecords("2025-03-07")), (std::vector<std::uint64_t>{1, 3}));

  // Names that are not day names never count: not for queries, numbering or retention.
  for (const char* stray : {"notes.jsonl", "2025-03-09.JSONL", "2025-03-09.txt", "2099-13-45x.jsonl"})
    writeFile(directory() / stray, readFile(file));
  EXPECT_EQ(store.dayNames(), std::vector<std::string>{"2025-03-07"});
  EXPECT_TRUE(store.enforce({30, 0}));
  EXPECT_TRUE(fs::exists(directory() / "notes.jsonl"));
}

TEST_F(FileAccessJournalStorageTest, TornLastLineCostsOnlyItself) {
  auto store = storage();
  ASSERT_TRUE(store.append(recordAt(1, march7Noon)));
  const auto file = directory() / "2025-03-07.jsonl";
  const auto whole = *encodeText(recordAt(2, march7Noon), CodingContext::seconds());
  writeFile(file, readFile(file) + whole.substr(0, whole.size() / 2));
  EXPECT_EQ(*store.lastSequence(), 1u);
  ASSERT_TRUE(store.append(recordAt(3, march7Noon)));
  EXPECT_EQ(sequences(store.readRecords("2025-03-07")), (std::vector<std::uint64_t>{1, 3}));
}

TEST_F(FileAccessJournalStorageTest, NumberingContinuesFromTheHighestRecordOfAnyDay) {
  auto store = storage();
  ASSERT_TRUE(store.append(recordAt(40, march7Noon - day)));
  ASSERT_TRUE(store.append(recordAt(41, march7Noon)));
  // A record a device dated itself lands in an older day with the newest number.
  ASSERT_TRUE(store.append(recordAt(42, march7Noon - 2 * day)));
  EXPECT_EQ(*store.lastSequence(), 42u);

  // The newest day file holds nothing readable: the older days still tell the number.
  writeFile(directory() / "2025-03-09.jsonl", "garbage\n\n");
  EXPECT_EQ(*store.lastSequence(), 42u);

  // A long day file whose tail holds no readable record is read whole.
  std::string filler;
  for (int line = 0; line < 2000; ++line) filler.append(100, 'x').append("\n");
  writeFile(directory() / "2025-03-10.jsonl", *encodeText(recordAt(77, march7Noon), CodingContext::seconds()) +
                                                  "\n" + filler);
  EXPECT_EQ(*store.lastSequence(), 77u);
}

TEST_F(FileAccessJournalStorageTest, QueriesReadNewestFirstAndStopAtTheLimit) {
  auto store = storage();
  for (std::uint64_t sequence = 1; sequence <= 6; ++sequence)
    ASSERT_TRUE(store.append(recordAt(sequence, march7Noon + static_cast<double>(sequence / 3) * day,
                                      sequence % 2 ? "odd" : "even")));
  EXPECT_EQ(sequences(*store.records(everything(2))), (std::vector<std::uint64_t>{6, 5}));
  EXPECT_TRUE(store.records(everything(0))->empty());
  auto odd = everything(10);
  odd.text = "ODD";
  EXPECT_EQ(sequences(*store.records(odd)), (std::vector<std::uint64_t>{5, 3, 1}));
}

TEST_F(FileAccessJournalStorageTest, TextQueriesFindWhatTheMatchingRuleFinds) {
  auto store = storage();
  const char* paths[] = {"src/Docs/a.md", "\u00dcber/docs", "\u212Aelvin.txt", "say \"hi\"\\now", "plain"};
  std::uint64_t sequence = 0;
  for (const char* path : paths) ASSERT_TRUE(store.append(recordAt(++sequence, march7Noon, path)));
  struct Row {
    const char* text;
    std::vector<std::uint64_t> found;
  };
  const Row rows[] = {
      {"DOCS", {2, 1}},
      {"kelvin", {3}},
      {"\"hi\"", {4}},
      {"\\now", {4}},
      {"phone", {5, 4, 3, 2, 1}},  // the device name
      {"nowhere", {}},
  };
  for (const auto& row : rows) {
    auto query = everything();
    query.text = row.text;
    EXPECT_EQ(sequences(*store.records(query)), row.found) << row.text;
  }
}

// The text filter passes lines over by their bytes; what it returns is what decoding every line and
// matching it would: hits at a field's start and end and in any letter case, non-ASCII and escaped
// lines, nothing for a hit in a field the filter leaves out, newest first across days within the limit.
TEST_F(FileAccessJournalStorageTest, TextFilterReturnsWhatTheMatchingRuleFindsNewestFirst) {
  auto store = storage();
  auto withKind = recordAt(3, march7Noon, "plain");
  withKind.subject->kind = "docs";
  auto failed = recordAt(4, march7Noon, "plain");
  failed.outcome = AccessOutcomeCase::failed{"DOCS"};
  auto named = recordAt(8, march7Noon + day, "plain");
  named.deviceName = "Docs tablet";
  const AccessRecord written[] = {recordAt(1, march7Noon, "Docs/readme.md"),
                                  recordAt(2, march7Noon, "notes/OLD.DOCS"),
                                  withKind,
                                  failed,
                                  recordAt(6, march7Noon + day, "\u00dcber/dOcs"),
                                  recordAt(7, march7Noon + day, "say \"docs\"\\now"),
                                  named};
  for (const auto& record : written) ASSERT_TRUE(store.append(record));
  // A line another writer escaped where this one does not: "Docs/x" as "\u0044ocs\/x".
  auto line = *encodeText(recordAt(5, march7Noon, "PATH"), CodingContext::seconds());
  line.replace(line.find("PATH"), 4, R"(\u0044ocs\/x)");
  const auto march7 = directory() / "2025-03-07.jsonl";
  writeFile(march7, readFile(march7) + line + "\n");

  struct Row {
    const char* text;
    std::int64_t limit;
    std::vector<std::uint64_t> found;
  };
  const Row rows[] = {
      {"docs", 100, {8, 7, 6, 5, 2, 1}},
      {"DOCS", 4, {8, 7, 6, 5}},
      {"dOcS", 5, {8, 7, 6, 5, 2}},
      {"docs/", 100, {5, 1}},
      {"readme.md", 100, {1}},
      {"s/x", 100, {5}},
      {"old.docs", 100, {2}},
      {"ocs tab", 100, {8}},
  };
  for (const auto& row : rows) {
    auto query = everything(row.limit);
    query.text = row.text;
    EXPECT_EQ(sequences(*store.records(query)), row.found) << row.text << " limit " << row.limit;
  }
}

// Day files larger than what a query reads at a time, with a line longer than that: every match, in
// order, whichever block it lands in.
TEST_F(FileAccessJournalStorageTest, TextFilterReadsLargeDayFilesWhole) {
  std::string lines;
  std::vector<std::uint64_t> expected;
  for (std::uint64_t sequence = 1; sequence <= 4000; ++sequence) {
    std::string path = "Sources/View" + std::to_string(sequence % 13) + (sequence % 13 == 7 ? ".Metal" : ".swift");
    if (sequence == 2500) path = std::string(600'000, 'x') + "/view7.metal";
    if (path.ends_with("metal") || path.ends_with("Metal")) expected.insert(expected.begin(), sequence);
    lines += *encodeText(recordAt(sequence, march7Noon, path), CodingContext::seconds()) + "\n";
  }
  fs::create_directories(directory());
  writeFile(directory() / "2025-03-07.jsonl", lines);
  auto store = storage();
  auto query = everything(100'000);
  query.text = "VIEW7.metal";
  EXPECT_EQ(sequences(*store.records(query)), expected);
  query.limit = 3;
  EXPECT_EQ(sequences(*store.records(query)), std::vector<std::uint64_t>(expected.begin(), expected.begin() + 3));
  EXPECT_EQ(store.records(everything(100'000))->size(), 4000u);
  EXPECT_EQ(*store.lastSequence(), 4000u);
}

TEST_F(FileAccessJournalStorageTest, RetentionByAgeKeepsTheCutoffDay) {
  // 31 March 2025, 12:00 UTC: thirty days back is 1 March.
  clock.set(at(march7Noon + 24 * day));
  auto store = storage();
  fs::create_directories(directory());
  for (const char* name : {"2025-02-27", "2025-02-28", "2025-03-01", "2025-03-31"})
    writeFile(directory() / (std::string(name) + ".jsonl"), "x\n");
  ASSERT_TRUE(store.enforce({30, 1'000'000}));
  EXPECT_EQ(store.dayNames(), (std::vector<std::string>{"2025-03-01", "2025-03-31"}));
}

TEST_F(FileAccessJournalStorageTest, RetentionBySizeDropsOldestButNeverTheNewest) {
  constexpr std::uintmax_t mebibyte = 1024 * 1024;
  auto store = storage();
  fs::create_directories(directory());
  const std::pair<const char*, std::uintmax_t> days[] = {
      {"2025-03-05", 300 * mebibyte}, {"2025-03-06", 200 * mebibyte}, {"2025-03-07", 100 * mebibyte}};
  for (const auto& [name, size] : days) {
    writeFile(directory() / (std::string(name) + ".jsonl"), "");
    fs::resize_file(directory() / (std::string(name) + ".jsonl"), size);  // sparse: no real disk use
  }
  ASSERT_TRUE(store.enforce({30, 500 * mebibyte}));
  EXPECT_EQ(store.dayNames(), (std::vector<std::string>{"2025-03-06", "2025-03-07"}));
  fs::resize_file(directory() / "2025-03-07.jsonl", 600 * mebibyte);
  ASSERT_TRUE(store.enforce({30, 500 * mebibyte}));
  EXPECT_EQ(store.dayNames(), std::vector<std::string>{"2025-03-07"});
}

// A day file takes a bounded number of lines; later records of that day are dropped, other days go on,
// and a new storage (a restart) counts the lines already there.
TEST_F(FileAccessJournalStorageTest, ADayFileHoldsABoundedNumberOfLines) {
  FileAccessJournalStorage store(directory(), *domain::Calendar::named("UTC"), clock, 5);
  for (std::uint64_t sequence = 1; sequence <= 5; ++sequence)
    ASSERT_TRUE(store.append(recordAt(sequence, march7Noon)));
  EXPECT_FALSE(store.append(recordAt(6, march7Noon)));
  EXPECT_TRUE(store.append(recordAt(7, march7Noon + day)));
  FileAccessJournalStorage restarted(directory(), *domain::Calendar::named("UTC"), clock, 5);
  EXPECT_FALSE(restarted.append(recordAt(8, march7Noon)));
  EXPECT_EQ(restarted.records(everything())->size(), 6u);
  EXPECT_EQ(FileAccessJournalStorage::defaultLinesPerDay, 200'000);
}

TEST(InMemoryAccessJournalStorageTest, RetentionKeepsRecentDaysThenTheNewestTenThousand) {
  ManualClock clock{at(march7Noon)};
  InMemoryAccessJournalStorage store(clock);
  ASSERT_TRUE(store.append(recordAt(1, march7Noon - 31 * day)));
  for (std::uint64_t sequence = 2; sequence <= 10'005; ++sequence) ASSERT_TRUE(store.append(recordAt(sequence, march7Noon)));
  ASSERT_TRUE(store.enforce({30, 0}));
  auto kept = store.snapshot();
  ASSERT_EQ(kept.size(), 10'000u);
  EXPECT_EQ(kept.front().sequence, 6u);
  EXPECT_EQ(*store.lastSequence(), 10'005u);
  EXPECT_EQ(sequences(*store.records(everything(2))), (std::vector<std::uint64_t>{10'005, 10'004}));
}

}  // namespace
}  // namespace qv::agent
