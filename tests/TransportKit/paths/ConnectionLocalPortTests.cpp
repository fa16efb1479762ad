// The local port of a connection: none before its path has one, a port of 0 counts as none, and a wait
// that returns once the port appears.
#include <gtest/gtest.h>

#include <future>

#include "TransportKit/FakeConnection.h"
#include "TransportKit/paths/ConnectionLocalPort.h"
#include "support/QuicLoopback.h"

namespace qv::transport {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionLocalPort, ReadsAndWaits) {
  qv::testing::BackgroundContext background;
  auto connection = std::make_shared<testing::FakeConnection>();
  EXPECT_FALSE(ConnectionLocalPort::current(*connection));
  EXPECT_FALSE(background.await(ConnectionLocalPort::wait(connection, 20ms)));
  connection->setLocal(SocketAddress{{192, 0, 2, 20}, 0});
  EXPECT_FALSE(ConnectionLocalPort::current(*connection));
  // The port appears while the wait goes on.
  auto waiting = std::async(std::launch::async,
                            [&] { return background.await(ConnectionLocalPort::wait(connection, 20s)); });
  connection->setLocal(SocketAddress{{192, 0, 2, 20}, 52000});
  EXPECT_EQ(waiting.get(), (ConnectionLocalPort::HostAndPort{"192.0.2.20", 52000}));
  EXPECT_EQ(background.await(ConnectionLocalPort::wait(connection, 0s)),
            (ConnectionLocalPort::HostAndPort{"192.0.2.20", 52000}));
  EXPECT_EQ(ConnectionLocalPort::hostText(
                SocketAddress{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1}),
            "2001:db8::1");
}

}  // namespace
}  // namespace qv::transport
