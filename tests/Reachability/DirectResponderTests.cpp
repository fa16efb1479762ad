// The direct responder over a recording send hook on loopback targets: which candidates are probed, and
// the outcome, the log line and the event of each kind of offer.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <mutex>

#include "AgentCore/reachability/DirectResponder.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using diagnostics::DiagnosticEvent;
using rendezvous::SignalingCandidate;
using transport::AddressMapping;
using transport::PunchRefusal;
namespace outcome = direct_punch_outcome;

SignalingCandidate candidate(const char* address, SignalingCandidate::Kind kind = SignalingCandidate::Kind::local) {
  return SignalingCandidate{address, 4433, kind};
}

class DirectResponderTest : public ::testing::Test {
 protected:
  std::shared_ptr<DirectResponder> responder(bool published, AddressMapping own, int sendError = 0) {
    DirectResponder::Parts parts;
    parts.listener = [this, published, sendError]() -> Async<std::optional<transport::PunchSource>> {
      if (!published) co_return std::nullopt;
      transport::PunchSource source;
      source.port = 40000;
      source.send = [this, sendError](transport::SocketAddress to, qv::Bytes) -> Async<int> {
        std::lock_guard lock(mutex);
        targets.push_back(to.address.back());
        co_return sendError;
      };
      co_return source;
    };
    parts.mapping = [own]() -> Async<AddressMapping> { co_return own; };
    parts.puncher = *transport::HolePuncher::make(transport::PunchPlan{1ms, 2});
    parts.blocking = blocking;
    parts.log = [this](std::string line) {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    };
    parts.record = [this](std::string title, std::vector<DiagnosticEvent::Detail> details,
                          DiagnosticEvent::Level level) -> Async<void> {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(details.empty());
      events.push_back(title + " [" + std::string(qv::rawValue(level)) + "]");
      co_return;
    };
    return std::make_shared<DirectResponder>(std::move(parts));
  }

  asio::io_context context;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking =
      concurrency::BlockingIOExecutor::make(context.get_executor(), "test.punch", 2);
  std::mutex mutex;
  std::vector<std::string> lines, events;
  // The last byte of each address a probe went to.
  std::vector<std::uint8_t> targets;
};

TEST_F(DirectResponderTest, Offers) {
  const std::vector<SignalingCandidate> mixed{candidate("127.0.0.2"), candidate("::1"),
                                              candidate("127.0.0.3", SignalingCandidate::Kind::relay)};
  const std::string dash = " \u2014 ";
  struct Case {
    const char* name;
    bool published;
    std::vector<SignalingCandidate> candidates;
    std::optional<std::string> mapping;
    AddressMapping own;
    DirectPunchOutcome outcome;
    std::vector<std::uint8_t> targets;
    std::string line;
    std::string event;
  };
  const Case cases[] = {
      {"not published", false, mixed, std::nullopt, AddressMapping::endpointIndependent, outcome::Unavailable{},
       {}, "hole punching: the service is not published, nothing to probe from",
       "Direct path: the service is not published, nothing to probe from [warning]"},
      {"its mapping named, IPv4 kept", true, mixed, "endpointIndependent", AddressMapping::endpointIndependent,
       outcome::Punched{4}, {2, 3, 2, 3}, "hole punching: 4 probes to phone in ", "Direct path: 4 probes sent [notable]"},
      {"an unknown mapping text", true, mixed, "Endpointdependent", AddressMapping::undetermined,
       outcome::Punched{4}, {2, 3, 2, 3}, "hole punching: 4 probes to phone in ", "Direct path: 4 probes sent [notable]"},
      {"endpoint-dependent, IPv4 only", true, {candidate("127.0.0.2")}, "endpointDependent",
       AddressMapping::endpointIndependent, outcome::Refused{PunchRefusal::endpointDependentMapping}, {},
       "hole punching: phone has an endpoint-dependent mapping",
       "Direct path: the device is behind an endpoint-dependent NAT [notable]"},
      {"endpoint-dependent with IPv6", true, mixed, "endpointDependent", AddressMapping::endpointIndependent,
       outcome::Refused{PunchRefusal::ipv6FromListener}, {},
       "hole punching: phone offered IPv6 only, the listener port cannot send IPv6 probes",
       "Direct path: IPv6 only" + dash + "this computer does not probe it, its network has to let IPv6 in [notable]"},
      {"nothing offered", true, {}, std::nullopt, AddressMapping::endpointIndependent,
       outcome::Refused{PunchRefusal::noCandidates}, {}, "hole punching: no probes were sent" + dash + "noCandidates",
       "Direct path: no probes were sent (noCandidates) [warning]"},
      {"nothing offered, this computer endpoint-dependent", true, {}, std::nullopt, AddressMapping::endpointDependent,
       outcome::Refused{PunchRefusal::endpointDependentMapping}, {},
       "hole punching: no probes were sent" + dash + "endpointDependentMapping",
       "Direct path: no probes were sent (endpointDependentMapping) [warning]"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    auto answering = responder(each.published, each.own);
    const auto answered = concurrency::testing::runToEnd(
        context, answering->answer(rendezvous::PeerSignal::DirectOffer{each.candidates, each.mapping},
                                   domain::DeviceID{"phone"}));
    EXPECT_EQ(answered, each.outcome);
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::exchange(targets, {}), each.targets);
    const auto logged = std::exchange(lines, {});
    ASSERT_FALSE(logged.empty());
    EXPECT_TRUE(logged.back().starts_with(each.line)) << logged.back();
    EXPECT_EQ(std::exchange(events, {}), std::vector<std::string>{each.event});
  }
}

TEST_F(DirectResponderTest, AnOfferWhoseProbesAllFailIsPunchedWithNoneSent) {
  auto answering = responder(true, AddressMapping::endpointIndependent, ENETUNREACH);
  const auto answered = concurrency::testing::runToEnd(
      context, answering->answer(rendezvous::PeerSignal::DirectOffer{{candidate("127.0.0.2")}, std::nullopt},
                                 domain::DeviceID{"phone"}));
  EXPECT_EQ(answered, DirectPunchOutcome(outcome::Punched{0}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" \u2014 errno " + std::to_string(ENETUNREACH))) << lines[0];
  EXPECT_EQ(events, std::vector<std::string>{"Direct path: 0 probes sent, errno " + std::to_string(ENETUNREACH) +
                                             " [warning]"});
}

}  // namespace
}  // namespace qv::agent
