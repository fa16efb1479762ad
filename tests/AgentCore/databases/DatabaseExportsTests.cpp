// Export file names and writing without ever replacing a file.
#include "AgentCore/databases/DatabaseExports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

TEST(DatabaseExportsTest, FileNamesKeepLettersMarksDigitsAndAFewMarks) {
  // The stamp is local time: pinned to UTC here, and the zone the process had is put back after.
  const char* previous = std::getenv("TZ");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const auto at = qv::timestampFromMicroseconds(1'700'000'000'000'000);  // 2023-11-14 22:13:20 UTC
  struct Case {
    std::string base, expected;
  };
  const Case cases[] = {
      {"orders", "orders-20231114-221320.csv"},
      {"../../etc/passwd", "etc_passwd-20231114-221320.csv"},
      {" ._. ", "query-20231114-221320.csv"},
      {"", "query-20231114-221320.csv"},
      {"Prod (EU)", "Prod (EU)-20231114-221320.csv"},
      {"Café-ünïcode_1", "Café-ünïcode_1-20231114-221320.csv"},
      {"a;b\tc", "a_b_c-20231114-221320.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(DatabaseExports::fileName(c.base, at), c.expected) << c.base;
  const std::string longBase(200, 'x');
  const auto cut = DatabaseExports::fileName(longBase, at);
  EXPECT_EQ(cut.find_first_not_of('x'), 80u);
  EXPECT_TRUE(cut.ends_with("x-20231114-221320.csv"));
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(DatabaseExportsTest, WritingPicksTheNextFreeNameAndShowsHomeAsTilde) {
  qv::test::TemporaryFolder folder;
  const auto data = qv::Bytes::fromText("a\r\n");
  auto first = DatabaseExports::write(data, folder.path() / "Downloads", "q-1.csv");
  auto second = DatabaseExports::write(data, folder.path() / "Downloads", "q-1.csv");
  auto third = DatabaseExports::write(data, folder.path() / "Downloads", "q-1.csv");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->filename(), "q-1.csv");
  EXPECT_EQ(second->filename(), "q-1-2.csv");
  EXPECT_EQ(third->filename(), "q-1-3.csv");
  std::ofstream(folder.path() / "blocker") << "x";
  EXPECT_FALSE(DatabaseExports::write(data, folder.path() / "blocker/inner", "q.csv"));

  const DatabaseExports exports(folder.path() / "Downloads", folder.path() / "exports", folder.path(), {},
                                {});
  EXPECT_EQ(exports.displayPath(*first), "~/Downloads/q-1.csv");
  EXPECT_EQ(exports.displayPath("/elsewhere/q.csv"), "/elsewhere/q.csv");
}

}  // namespace
}  // namespace qv::agent
