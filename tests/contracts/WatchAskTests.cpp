// The watch companion's asks: case keys.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/WatchAsk.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

TEST(WatchAsk, CaseKeysFollowTheCodingKeys) {
  EXPECT_EQ(qv::caseCount<WatchAskCodingKeys>(), 23u);
  EXPECT_EQ(std::variant_size_v<WatchAsk>, 23u);
  const auto keys = qv::allCases<WatchAskCodingKeys>();
  for (std::size_t index = 0; index < keys.size(); ++index) {
    const auto key = qv::rawValue(keys[index]);
    const auto read = fromJson<WatchAsk>("{\"" + std::string(key) + "\":{}}");
    ASSERT_TRUE(read) << key;
    EXPECT_EQ(read->index(), index) << key;
    EXPECT_EQ(jsonText(*read), "{\"" + std::string(key) + "\":{}}");
  }
}

}  // namespace
}  // namespace qv::contracts
