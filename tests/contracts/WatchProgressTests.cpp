// Reading a running command's progress from terminal output: the last percentage, the last count, the kind
// of work, and how a progress reads and clamps.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/WatchProgress.h"

namespace qv::contracts {
namespace {

using Kind = WatchProgress::Kind;

TEST(WatchProgress, TheReaderTakesTheLastPercentageAndCount) {
  struct Case {
    std::string output;
    std::optional<WatchProgress> expected;
  };
  const auto progress = [](Kind kind, std::optional<std::int64_t> percent, std::optional<std::int64_t> done = {},
                           std::optional<std::int64_t> total = {}) {
    return std::optional(WatchProgress{kind, percent, done, total});
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"building", std::nullopt},
      {"Downloading 45%", progress(Kind::download, 45)},
      {"[3/10] Compiling Foo", progress(Kind::build, {}, 3, 10)},
      {"BUILD SUCCEEDED 100%", progress(Kind::build, 100)},
      {"10% ... 75%", progress(Kind::other, 75)},
      {"75% ... 150%", progress(Kind::other, 75)},
      {"150%", std::nullopt},
      {"12.5%", progress(Kind::other, 12)},
      {".5%", progress(Kind::other, 5)},
      {"0%", progress(Kind::other, 0)},
      {"50 %", std::nullopt},
      {"%", std::nullopt},
      {"99999999999999999999%", std::nullopt},
      {"0/5", progress(Kind::other, {}, 0, 5)},
      {"5/3", std::nullopt},
      {"3/0", std::nullopt},
      {"1/2 and 3/4", progress(Kind::other, {}, 3, 4)},
      {"12/3/4", progress(Kind::other, {}, 3, 4)},
      {"3.5/10", progress(Kind::other, {}, 5, 10)},
      {"50% (5/10)", progress(Kind::other, 50, 5, 10)},
      {"Downloading latest 40%", progress(Kind::tests, 40)},
      {"npm install 30%", progress(Kind::install, 30)},
      {"npm init 30%", progress(Kind::install, 30)},
      {"git pull 30%", progress(Kind::download, 30)},
      {"make -j8 30%", progress(Kind::build, 30)},
      {"unlinked 30%", progress(Kind::build, 30)},
      {"30% done", progress(Kind::other, 30)},
      // A digit with a combining mark is not a digit, and CR LF is one character that ends a run.
      {"5\u0301%", std::nullopt},
      {"4/\r\n5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(WatchProgress::fromOutput(c.output), c.expected) << c.output;
}

TEST(WatchProgress, MadeProgressClampsItsPercentageAndDecodingKeepsIt) {
  EXPECT_EQ(WatchProgress::make(Kind::build, -5, {}, {}).percent, 0);
  EXPECT_EQ(WatchProgress::make(Kind::build, 250, {}, {}).percent, 100);
  const auto unchecked = WatchProgress::make(Kind::build, std::nullopt, 7, 3);
  EXPECT_EQ(unchecked.done, 7);
  EXPECT_EQ(unchecked.total, 3);

  const auto read = testing::fromJson<WatchProgress>(R"({"kind":"tests","percent":250})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->percent, 250);
  EXPECT_EQ(testing::fromJson<WatchProgress>(R"({"kind":"Linking"})")->kind, Kind::other);
  EXPECT_FALSE(testing::fromJson<WatchProgress>(R"({"kind":3})"));
  EXPECT_FALSE(testing::fromJson<WatchProgress>(R"({"percent":3})"));
  EXPECT_EQ(qv::fromRaw<Kind>("Build"), std::nullopt);
}

}  // namespace
}  // namespace qv::contracts
