// Path monitors: distinct values to every stream, the simulated monitor, and the system monitor's start
// and stop.
#include <gtest/gtest.h>

#include "support/QuicLoopback.h"
#include "TransportKit/PathMonitor.h"

namespace qv::transport {
namespace {

TEST(PathMonitorTests, InterfaceChangesCountOnlyWhileConnected) {
  EXPECT_FALSE(DevicePath::wifi().changedInterface(DevicePath::unavailable()));
  EXPECT_TRUE(DevicePath::cellular().changedInterface(DevicePath::wifi()));
  DevicePath constrained = DevicePath::wifi();
  constrained.isExpensive = true;
  constrained.isConstrained = true;
  EXPECT_FALSE(constrained.changedInterface(DevicePath::wifi()));
}

TEST(PathMonitorTests, SimulatedMonitorSendsItsPathThenEachDistinctChange) {
  qv::testing::BackgroundContext background;
  auto monitor = SimulatedPathMonitor::make(background.executor(), DevicePath::wifi());
  auto paths = background.await(monitor->paths());
  EXPECT_EQ(background.await(paths.next()), DevicePath::wifi());
  background.await(monitor->simulate(DevicePath::wifi()));
  DevicePath constrained = DevicePath::wifi();
  constrained.isConstrained = true;
  background.await(monitor->simulate(constrained));
  background.await(monitor->simulate(DevicePath::cellular()));
  EXPECT_EQ(background.await(paths.next()), constrained);
  EXPECT_EQ(background.await(paths.next()), DevicePath::cellular());
  EXPECT_EQ(background.await(monitor->currentPath()), DevicePath::cellular());
  background.await(monitor->stop());
  EXPECT_EQ(background.await(paths.next()), std::nullopt);
}

TEST(PathMonitorTests, SystemMonitorStreamsWaitForItsFirstReadingAndEndOnStop) {
  qv::testing::BackgroundContext background;
  auto monitor = SystemPathMonitor::make(background.executor());
  auto early = background.await(monitor->paths());
  // Not started: stop leaves streams open, the current path is read afresh.
  background.await(monitor->stop());
  EXPECT_EQ(background.await(monitor->currentPath()), SystemPathMonitor::readPath());
  background.await(monitor->start());
  background.await(monitor->start());
  EXPECT_EQ(background.await(early.next()), SystemPathMonitor::readPath());
  auto later = background.await(monitor->paths());
  EXPECT_EQ(background.await(later.next()), SystemPathMonitor::readPath());
  background.await(monitor->stop());
  EXPECT_EQ(background.await(early.next()), std::nullopt);
  EXPECT_EQ(background.await(later.next()), std::nullopt);
}

}  // namespace
}  // namespace qv::transport
