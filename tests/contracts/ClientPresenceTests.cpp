// Presence reports and the delivery room's constants.
#include <gtest/gtest.h>

#include <limits>

#include "ContractTestSupport.h"
#include "contracts/ClientPresence.h"
#include "contracts/DeliveryRoom.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

TEST(ClientPresence, TravelsAsItsExactRawText) {
  EXPECT_EQ(jsonText(ClientPresenceRequest{ClientPresenceState::active}), testing::golden("presence", "ClientPresenceRequest.active"));
}

TEST(DeliveryRoom, OnlyTheUnlimitedRoomIsUnlimited) {
  constexpr auto largest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(DeliveryRoom::unlimited, (DeliveryRoom{largest, largest, true}));
  EXPECT_FALSE(DeliveryRoom::unlimited.isLimited());
  EXPECT_TRUE((DeliveryRoom{0, 65536, false}.isLimited()));
  EXPECT_TRUE((DeliveryRoom{largest, largest - 1, true}.isLimited()));
}

}  // namespace
}  // namespace qv::contracts
