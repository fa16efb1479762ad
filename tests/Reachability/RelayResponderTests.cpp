// The relay responder over a recording splice maker: the outcome, the log line and the event of each
// kind of offer, and the order in which entries reach the bridge.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/reachability/RelayResponder.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::Async;
using concurrency::testing::runToEnd;
using diagnostics::DiagnosticEvent;
using rendezvous::RelayEndpoint;
using rendezvous::RelayTransport;

class RecordingBridge final : public RelaySplicing {
 public:
  Async<std::optional<RelayEndpoint>> splice(transport::RelayToken, std::vector<RelayEndpoint> endpoints,
                                             std::uint16_t servicePort) override {
    offered.push_back(endpoints);
    port = servicePort;
    if (makesNone) co_return std::nullopt;
    co_return endpoints.front();
  }
  Async<std::vector<std::uint16_t>> loopbackPorts() override { co_return std::vector<std::uint16_t>{51000}; }
  Async<void> closeAll() override {
    closed = true;
    co_return;
  }

  bool makesNone = false;
  bool closed = false;
  std::uint16_t port = 0;
  std::vector<std::vector<RelayEndpoint>> offered;
};

const RelayEndpoint tcpA{"198.51.100.7", 443, RelayTransport::tcp};
const RelayEndpoint udpB{"198.51.100.7", 3479, RelayTransport::udp};
const RelayEndpoint tcpC{"198.51.100.8", 8443, RelayTransport::tcp};

qv::Bytes token(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0xAB);
  if (size > 1) bytes[1] = 0x05;
  return qv::Bytes(std::move(bytes));
}

class RelayResponderTest : public ::testing::Test {
 protected:
  RelayResponder make(std::optional<std::uint16_t> port) {
    return RelayResponder([port]() -> Async<std::optional<std::uint16_t>> { co_return port; }, bridge,
                          [this](std::string line) { lines.push_back(std::move(line)); },
                          [this](std::string title, std::vector<DiagnosticEvent::Detail> details,
                                 DiagnosticEvent::Level level) -> Async<void> {
                            events.push_back(title + " [" + std::string(qv::rawValue(level)) + "]");
                            lastDetails = std::move(details);
                            co_return;
                          });
  }

  asio::io_context context;
  std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
  std::vector<std::string> lines, events;
  std::vector<DiagnosticEvent::Detail> lastDetails;
  const domain::DeviceID device{"phone-1"};
};

TEST_F(RelayResponderTest, Offers) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> port;
    std::size_t tokenSize;
    std::vector<RelayEndpoint> endpoints;
    bool makesNone;
    RelayBindingState state;
    std::vector<std::string> lines;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases{
      {"bound, datagrams first", 4433, 16, {tcpA, udpB, tcpC}, false, RelayBindingState::bound,
       {"relay: splice from phone-1 taken via 198.51.100.7:3479"}, {"Relay: this side of the splice is taken [notable]"}},
      {"streams only", 4433, 16, {tcpC, tcpA}, false, RelayBindingState::bound,
       {"relay: splice from phone-1 taken via 198.51.100.8:8443"}, {"Relay: this side of the splice is taken [notable]"}},
      {"short token", 4433, 15, {udpB}, false, RelayBindingState::rejected, {}, {}},
      {"long token", std::nullopt, 17, {udpB}, false, RelayBindingState::rejected, {}, {}},
      {"not published", std::nullopt, 16, {udpB}, false, RelayBindingState::unavailable,
       {"relay: the service is not published, nothing to bind"},
       {"Relay: the service is not published, nothing to bind [warning]"}},
      {"no entries", 4433, 16, {}, false, RelayBindingState::unavailable, {"relay: the node offered no usable entry"},
       {"Relay: the node offered no usable entry [warning]"}},
      {"no splice made", 4433, 16, {udpB}, true, RelayBindingState::unavailable,
       {"relay: no splice was made for phone-1"}, {"Relay: no splice was made for phone-1 [warning]"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    lines.clear();
    events.clear();
    bridge->offered.clear();
    bridge->makesNone = each.makesNone;
    auto responder = make(each.port);
    const auto outcome = runToEnd(context, responder.answer({token(each.tokenSize), each.endpoints}, device));
    EXPECT_EQ(outcome.state, each.state);
    EXPECT_EQ(lines, each.lines);
    EXPECT_EQ(events, each.events);
    const bool reachedBridge = each.state == RelayBindingState::bound || each.makesNone;
    EXPECT_EQ(bridge->offered.size(), reachedBridge ? 1U : 0U);
  }
}

TEST_F(RelayResponderTest, TheBridgeGetsTheOrderedEntriesAndTheEventNamesTheSplice) {
  auto responder = make(4433);
  runToEnd(context, responder.answer({token(16), {tcpA, udpB, tcpC}}, device));
  ASSERT_EQ(bridge->offered.size(), 1U);
  EXPECT_EQ(bridge->offered[0], (std::vector<RelayEndpoint>{udpB, tcpA, tcpC}));
  EXPECT_EQ(bridge->port, 4433);
  EXPECT_EQ(lastDetails, (std::vector<DiagnosticEvent::Detail>{{"splice", "ab05abab", false},
                                                               {"entry", "udp 198.51.100.7:3479", false},
                                                               {"service port", "4433", false}}));
  EXPECT_EQ(runToEnd(context, responder.loopbackPorts()), std::vector<std::uint16_t>{51000});
  runToEnd(context, responder.closeAll());
  EXPECT_TRUE(bridge->closed);
}

}  // namespace
}  // namespace qv::agent
