// The front-end interface stays free of the event loop's headers, so a toolkit front end can include it
// alone; and a subscription ends exactly once, whoever holds it last.
#include "Velmoran/model/AgentFrontEnd.h"

#if defined(ASIO_VERSION)
#error "the front-end interface must not pull in the event loop"
#endif

#include <gtest/gtest.h>

namespace qv::app {
namespace {

TEST(SnapshotSubscription, EndsOnceWhenItsLastHolderLetsGo) {
  int ended = 0;
  {
    SnapshotSubscription first([&] { ++ended; });
    SnapshotSubscription moved(std::move(first));
    first.reset();
    EXPECT_EQ(ended, 0);
    SnapshotSubscription other([&] { ended += 10; });
    other = std::move(moved);  // ends what `other` held
    EXPECT_EQ(ended, 10);
  }
  EXPECT_EQ(ended, 11);
}

}  // namespace
}  // namespace qv::app
