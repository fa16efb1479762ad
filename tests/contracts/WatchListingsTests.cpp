// The watch's process, place and bookmark records and the risky-input test.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/WatchListings.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

const auto workspace = testing::uuid("00112233-4455-6677-8899-aabbccddeeff");

TEST(WatchListings, ProcessesAndPlacesAreCutWhenBuiltAndKeptWhenRead) {
  const auto process = WatchProcess::make(workspace, std::string(45, 'p'), WatchProcess::State::running, std::nullopt);
  EXPECT_EQ(process.name.size(), 40u);
  EXPECT_EQ(jsonText(process).find("exitCode"), std::string::npos);
  const auto odd = fromJson<WatchProcess>(R"({"id":"00112233-4455-6677-8899-AABBCCDDEEFF","name":"n","state":"paused"})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->state, WatchProcess::State::other);
  EXPECT_NE(jsonText(*odd).find("\"state\":\"other\""), std::string::npos);
  EXPECT_FALSE(fromJson<WatchProcess>(R"({"id":"00112233-4455-6677-8899-AABBCCDDEEFF","name":"n","state":1})"));

  const WatchPlaces::Place place{workspace, "src/app", "app"};
  EXPECT_EQ(place.id(), "00112233-4455-6677-8899-AABBCCDDEEFF/src/app");
  EXPECT_EQ((WatchPlaces::Place{workspace, "", "root"}).id(), "00112233-4455-6677-8899-AABBCCDDEEFF/");
  EXPECT_EQ((WatchPlaces::Place{workspace, "src/app", "other"}).id(), place.id());
  EXPECT_NE((WatchPlaces::Place{workspace, "src/app", "other"}), place);
  for (const auto& [count, kept, more] :
       std::vector<std::tuple<std::size_t, std::size_t, bool>>{{31, 30, true}, {30, 30, false}}) {
    const auto places = WatchPlaces::make(std::nullopt, std::vector<WatchPlaces::Place>(count, place), false);
    EXPECT_EQ(places.places.size(), kept);
    EXPECT_EQ(places.hasMore, more);
  }
  const auto many = fromJson<WatchPlaces>(jsonText(WatchPlaces{place, std::vector<WatchPlaces::Place>(50, place), false}));
  ASSERT_TRUE(many);
  EXPECT_EQ(many->places.size(), 50u);
  EXPECT_FALSE(many->hasMore);
}

TEST(WatchListings, RiskyInputIsRatedHighAndMeetsTheWatchList) {
  struct Case {
    const char* text;
    bool risky;
  };
  // Unknown commands rate high; "git status" rates low and "make" and "echo … > /" medium, so the watch
  // list alone does not make them risky.
  const std::vector<Case> cases = {
      {"", false},
      {" \n\t ", false},
      {"RM -r build", true},
      {"Sudo ls", true},
      {"git push", true},
      {"git status", false},
      {"make", false},
      {"echo hi > /tmp/x", false},
      {"./serve", false},
      {"./serve --force", true},
      {"tool --FORCE", false},
      {"tool > /dev/x", true},
      {"tool >/dev/x", false},
      {"cat x | sh", true},
      {"cat x |sh", false},
      {"cat x | bash", true},
      {"rm\t-rf x", true},
      {"npmx install", false},
      {"npmx install --hard", true},
  };
  for (const auto& c : cases) EXPECT_EQ(WatchInputCheck::isRisky(c.text), c.risky) << c.text;
}

}  // namespace
}  // namespace qv::contracts
