#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "Diagnostics/DiagnosticStorage.h"
#include "support/TemporaryFolder.h"
#include "platform/datafolder/DataFolder.h"

namespace qv::diagnostics {
namespace {

using Level = DiagnosticEvent::Level;
using Area = DiagnosticEvent::Area;

Timestamp utc(int year, unsigned month, unsigned day, int hour, int minute, int second, int millisecond = 0) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = static_cast<int>(month) - 1;
  parts.tm_mday = static_cast<int>(day);
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return timestampFromMicroseconds(static_cast<std::int64_t>(::timegm(&parts)) * 1'000'000 +
                                   millisecond * 1000);
}

DiagnosticEvent eventAt(Timestamp time, std::string title = "event") {
  return DiagnosticEvent{Uuid::random(), time, Level::notable, Area::storage, std::move(title), {}};
}

std::string fileText(const std::filesystem::path& file) {
  return platform::posix::readWholeFile(file).value_or("<missing>");
}

unsigned modeOf(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

class FileStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  std::filesystem::path directory() const { return temporary.path() / "diagnostics"; }
  std::vector<std::string> titles(const std::vector<DiagnosticEvent>& events) const {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.title);
    return out;
  }
  void writeDay(FileDiagnosticStorage& storage, unsigned day, std::string title) {
    ASSERT_TRUE(storage.append(eventAt(utc(2025, 3, day, 12, 0, 0), std::move(title))));
  }
  test::TemporaryFolder temporary;
  DiagnosticEnvironment environment{"Quorvantel Agent 1.0 (7)",
                                    "Linux 6 (6.1)",
                                    "Box",
                                    utc(2025, 3, 4, 9, 0, 0),
                                    42,
                                    "stage",
                                    std::nullopt};
};

TEST_F(FileStorageTest, FirstAppendOfAStoreWritesTheHeaderOnce) {
  FileDiagnosticStorage storage(directory(), environment, "UTC");
  auto first = eventAt(utc(2025, 3, 4, 9, 15, 2, 417), "first");
  auto second = eventAt(utc(2025, 3, 4, 9, 15, 3), "second");
  ASSERT_TRUE(storage.append(first));
  ASSERT_TRUE(storage.append(second));
  EXPECT_EQ(fileText(directory() / "2025-03-04.log"),
            environment.logHeader() + first.line() + "\n" + second.line() + "\n");
  EXPECT_EQ(storage.readEvents(directory() / "2025-03-04.jsonl"), (std::vector{first, second}));
  EXPECT_EQ(modeOf(directory()), 0700u);
  EXPECT_EQ(modeOf(directory() / "2025-03-04.jsonl"), 0600u);
  EXPECT_EQ(modeOf(directory() / "2025-03-04.log"), 0600u);

  FileDiagnosticStorage nextRun(directory(), std::nullopt, "UTC");
  auto third = eventAt(utc(2025, 3, 4, 10, 0, 0), "third");
  ASSERT_TRUE(nextRun.append(third));
  EXPECT_TRUE(fileText(directory() / "2025-03-04.log").ends_with(second.line() + "\n" + third.line() + "\n"))
      << "a store without an environment writes no header";
}

// A double cannot hold every microsecond of a time far from 1970; the day files must.
TEST_F(FileStorageTest, TimesReadBackExactlyAsRecorded) {
  struct Case {
    std::int64_t microseconds;
    const char* written;
  };
  const Case cases[] = {
      {1'741'079'702'417'123, "1741079702.417123"},
      {16'540'162'199'416'783, "16540162199.416783"},
      {-13'492'211'213'197'723, "-13492211213.197723"},
      {-1, "-0.000001"},
      {0, "0.000000"},
  };
  FileDiagnosticStorage storage(directory(), std::nullopt, "UTC");
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.written);
    const auto event = eventAt(timestampFromMicroseconds(testCase.microseconds));
    ASSERT_TRUE(storage.append(event));
    const auto file = directory() / (storage.dayStem(event.occurredAt) + ".jsonl");
    EXPECT_NE(fileText(file).find(std::string("\"occurredAt\":") + testCase.written + ","), std::string::npos);
    EXPECT_EQ(storage.readEvents(file).back(), event);
  }
  // Lines in other number forms still read, to the nearest microsecond.
  const auto file = directory() / "1970-01-01.jsonl";
  std::filesystem::remove(file);
  ASSERT_TRUE(platform::writeFileAtomically(
      file, std::string_view(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","occurredAt":1.5e1,"level":"notable",)"
                             R"("area":"storage","title":"a","details":[]})"
                             "\n"
                             R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","occurredAt":2,"level":"notable",)"
                             R"("area":"storage","title":"b","details":[]})"
                             "\n")));
  const auto events = storage.readEvents(file);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].occurredAt, timestampFromMicroseconds(15'000'000));
  EXPECT_EQ(events[1].occurredAt, timestampFromMicroseconds(2'000'000));
}

TEST_F(FileStorageTest, EventsLandInTheDayOfTheirZone) {
  FileDiagnosticStorage tokyo(directory(), std::nullopt, "Asia/Tokyo");
  ASSERT_TRUE(tokyo.append(eventAt(utc(2025, 3, 4, 14, 59, 59, 900), "late")));  // 23:59:59.900 in Tokyo
  ASSERT_TRUE(tokyo.append(eventAt(utc(2025, 3, 4, 15, 0, 0), "next day")));
  EXPECT_EQ(tokyo.dayNames(), (std::vector<std::string>{"2025-03-04", "2025-03-05"}));
  EXPECT_EQ(tokyo.dayStem(utc(2025, 3, 4, 14, 59, 59, 900)), "2025-03-04");
}

// The local zone is the C library's (TZ here), and a name the database does not know falls back to it;
// the days match those of the same zone named.
TEST_F(FileStorageTest, TheLocalZoneFollowsTheSystemsSetting) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  FileDiagnosticStorage local(directory(), std::nullopt);
  FileDiagnosticStorage unknown(directory(), std::nullopt, "Nowhere/Atlantis");
  FileDiagnosticStorage named(directory(), std::nullopt, "Asia/Tokyo");
  for (const auto time : {utc(2025, 3, 4, 14, 59, 59, 900), utc(2025, 3, 4, 15, 0, 0), utc(1969, 12, 31, 14, 59, 59)}) {
    EXPECT_EQ(local.dayStem(time), named.dayStem(time));
    EXPECT_EQ(unknown.dayStem(time), named.dayStem(time));
  }
  EXPECT_EQ(local.dayStem(utc(2025, 3, 4, 15, 0, 0)), "2025-03-05");
  if (before) ::setenv("TZ", before->c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(FileStorageTest, RecentReadsNewestDayFirstAndSkipsDamagedLines) {
  FileDiagnosticStorage storage(directory(), std::nullopt, "UTC");
  EXPECT_TRUE(storage.recent(10)->empty()) << "a missing folder reads as empty";
  writeDay(storage, 3, "a");
  writeDay(storage, 3, "b");
  writeDay(storage, 4, "c");
  writeDay(storage, 4, "d");
  {
    int descriptor = ::open((directory() / "2025-03-04.jsonl").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(descriptor, 0);
    std::string_view cut = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","occurredAt":1.0,"lev)";
    ASSERT_EQ(::write(descriptor, cut.data(), cut.size()), static_cast<ssize_t>(cut.size()));
    ::close(descriptor);
  }
  EXPECT_EQ(titles(*storage.recent(3)), (std::vector<std::string>{"d", "c", "b"}));
  EXPECT_EQ(titles(*storage.recent(100)), (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST_F(FileStorageTest, ExistingFileThatCannotBeOpenedIsLeftIntact) {
  FileDiagnosticStorage storage(directory(), std::nullopt, "UTC");
  ASSERT_TRUE(platform::ensurePrivateDirectory(directory() / "2025-03-04.jsonl"));
  ASSERT_TRUE(
      platform::writeFileAtomically(directory() / "2025-03-04.jsonl" / "kept", std::string_view("kept")));
  EXPECT_FALSE(storage.append(eventAt(utc(2025, 3, 4, 12, 0, 0))));
  EXPECT_EQ(fileText(directory() / "2025-03-04.jsonl" / "kept"), "kept");
  EXPECT_FALSE(std::filesystem::exists(directory() / "2025-03-04.log")) << "nothing reaches the text file";
}

TEST_F(FileStorageTest, PruningByAgeKeepsTheCutoffDay) {
  ManualClock clock(utc(2025, 3, 11, 12, 0, 0));
  FileDiagnosticStorage storage(directory(), std::nullopt, "UTC", clock);
  for (unsigned day = 1; day <= 11; ++day) writeDay(storage, day, "x");
  ASSERT_TRUE(storage.enforce(7, 1 << 30));
  auto days = storage.dayNames();
  EXPECT_EQ(days.front(), "2025-03-04");
  EXPECT_EQ(days.size(), 8u);
  EXPECT_FALSE(std::filesystem::exists(directory() / "2025-03-03.log"));
}

TEST_F(FileStorageTest, PruningBySizeDropsOldestButNeverTheNewestDay) {
  ManualClock clock(utc(2025, 3, 6, 12, 0, 0));
  FileDiagnosticStorage storage(directory(), std::nullopt, "UTC", clock);
  for (unsigned day = 4; day <= 6; ++day) writeDay(storage, day, "x");
  auto oneDay = storage.daySize("2025-03-06");
  ASSERT_TRUE(storage.enforce(7, static_cast<std::int64_t>(oneDay * 2)));
  EXPECT_EQ(storage.dayNames(), (std::vector<std::string>{"2025-03-05", "2025-03-06"}));
  ASSERT_TRUE(storage.enforce(7, 1));
  EXPECT_EQ(storage.dayNames(), (std::vector<std::string>{"2025-03-06"}));
}

TEST(InMemoryStorage, PrunesByFixedDaysAndKeepsTheNewestTenThousand) {
  ManualClock clock(timestampFromMicroseconds(100LL * 86'400'000'000));
  InMemoryDiagnosticStorage storage(clock);
  ASSERT_TRUE(
      storage.append(eventAt(clock.now() - std::chrono::hours(24 * 7) - std::chrono::seconds(1), "old")));
  for (int index = 0; index < 10'005; ++index)
    ASSERT_TRUE(storage.append(eventAt(clock.now(), std::to_string(index))));
  ASSERT_TRUE(storage.enforce(7, 0));
  auto events = storage.events();
  ASSERT_EQ(events.size(), 10'000u);
  EXPECT_EQ(events.front().title, "5");
  EXPECT_EQ(storage.recent(2)->front().title, "10004");
}

}  // namespace
}  // namespace qv::diagnostics
