// The UDP binder against a scripted node socket on loopback: the answer cases, the failures before any
// send, and the system-chosen port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio/io_context.hpp>

#include <functional>
#include <thread>

#include "Concurrency/BlockingIOExecutor.h"
#include "TransportKit/paths/RelayBinder.h"
#include "TransportKit/paths/RelayTestSupport.h"
#include "platform/posix/UniqueFd.h"
#include "support/Harness.h"

namespace qv::transport {
namespace {

using platform::posix::UniqueFd;
namespace failure = relay_binding_failure;
using testing::token;

UniqueFd udpSocket(std::uint16_t& port, bool reuse = false) {
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  if (reuse) ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  socklen_t length = sizeof address;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  timeval limit{20, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return socket;
}

// Receives one bind packet and answers its sender with `replies`.
class ScriptedNode {
 public:
  explicit ScriptedNode(std::vector<qv::Bytes> replies) : socket_(udpSocket(port_)) {
    thread_ = std::thread([this, replies = std::move(replies)] {
      std::uint8_t buffer[64];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const auto got =
          ::recvfrom(socket_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got <= 0) return;
      received_ = qv::Bytes(std::span(buffer, static_cast<std::size_t>(got)));
      senderPort_ = ntohs(from.sin_port);
      for (const auto& reply : replies)
        ::sendto(socket_.get(), reply.data.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 length);
    });
  }
  ~ScriptedNode() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  const qv::Bytes& received() const { return received_; }
  std::uint16_t senderPort() const { return senderPort_; }

 private:
  std::uint16_t port_ = 0;
  UniqueFd socket_;
  qv::Bytes received_;
  std::uint16_t senderPort_ = 0;
  std::thread thread_;
};

using BindResult = std::expected<std::optional<RelayBindCode>, RelayBindingFailure>;

class RelayBinderTest : public ::testing::Test {
 protected:
  BindResult bind(RelayAddress to, RelayAddress from, bool awaiting) {
    return concurrency::testing::runToEnd(context_,
                                          RelayBinder::bind(blocking_, token(), to, from, awaiting));
  }

  asio::io_context context_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_ =
      concurrency::BlockingIOExecutor::make(context_.get_executor(), "test.binder", 2);
};

TEST_F(RelayBinderTest, AnswersFromTheNode) {
  const auto bindPacket = RelayFraming::encode(relay_packet::Bind{token()});
  const auto answer = [](RelayBindCode code, std::uint8_t fill) {
    return RelayFraming::encode(relay_packet::BindResult{token(fill), code});
  };
  struct Case {
    const char* name;
    std::vector<qv::Bytes> replies;
    bool awaiting;
    std::optional<RelayBindCode> code;
  };
  const Case cases[] = {
      {"occupied", {answer(RelayBindCode::occupied, 0x5A)}, true, RelayBindCode::occupied},
      {"foreign datagrams first",
       {qv::Bytes{1, 2, 3}, bindPacket, answer(RelayBindCode::accepted, 0x5A)},
       true,
       RelayBindCode::accepted},
      {"another token, then silence", {answer(RelayBindCode::accepted, 0x11)}, true, std::nullopt},
      {"not waiting", {answer(RelayBindCode::accepted, 0x5A)}, false, std::nullopt},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    ScriptedNode node(each.replies);
    EXPECT_EQ(bind({"127.0.0.1", node.port()}, {"127.0.0.1", 0}, each.awaiting), BindResult(each.code));
    node.join();
    EXPECT_EQ(node.received(), bindPacket);
  }
}

TEST_F(RelayBinderTest, FailuresBeforeAnythingIsSent) {
  std::uint16_t held = 0;
  const auto holder = udpSocket(held);
  struct Case {
    const char* name;
    RelayAddress to;
    RelayAddress from;
    RelayBindingFailure failure;
  };
  const Case cases[] = {
      {"a host name",
       {"relay.invalid", 4000},
       {"127.0.0.1", 0},
       failure::MalformedAddress{{"relay.invalid", 4000}}},
      {"the source is judged first",
       {"relay.invalid", 4000},
       {"here", 0},
       failure::MalformedAddress{{"here", 0}}},
      {"families differ", {"::1", 4000}, {"0.0.0.0", 0}, failure::AddressFamilyMismatch{}},
      {"a port in use", {"127.0.0.1", 4000}, {"127.0.0.1", held}, failure::LocalPortUnavailable{EADDRINUSE}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(bind(each.to, each.from, true), BindResult(std::unexpected(each.failure)));
  }
  EXPECT_EQ(
      concurrency::testing::runToEnd(context_, RelayBinder::bindFromOwnPort(blocking_, token(), {"node", 1})),
      std::unexpected(RelayBindingFailure(failure::MalformedAddress{{"node", 1}})));
}

TEST_F(RelayBinderTest, FromItsOwnPortLeavesNothingOpen) {
  ScriptedNode node({});
  const auto port = concurrency::testing::runToEnd(
      context_, RelayBinder::bindFromOwnPort(blocking_, token(), {"127.0.0.1", node.port()}));
  ASSERT_TRUE(port);
  EXPECT_NE(*port, 0);
  node.join();
  EXPECT_EQ(node.senderPort(), *port);
  std::uint16_t again = *port;
  EXPECT_TRUE(udpSocket(again));
}

}  // namespace
}  // namespace qv::transport
