// The agent core from a device's side: a simulated device against the real listener over loopback QUIC.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "AgentCore/AgentService.h"
#include "SecurityKit/DelegationValidation.h"
#include "SecurityKit/Pairing.h"
#include "SecurityKit/TrustStore.h"
#include "TransportKit/NetworkLink.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/LatencyEcho.h"
#include "WireProtocol/WireCodec.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"

namespace qv::agent {
namespace {

using qv::testing::AgentUnderTest;
using qv::testing::DeviceSimulator;
using qv::testing::SimulatedDevice;
using qv::testing::SimulatorError;
using wire::MessageType;

// Answers {"count":n} with the number of requests it has served, behind a capability and a switch.
class CountingService final : public AgentService {
 public:
  CountingService(wire::ServiceDomain domain, domain::CapabilitySet capability, std::optional<domain::AgentAbility> ability)
      : domain_(domain), capability_(capability), ability_(ability) {}
  wire::ServiceDomain domain() const override { return domain_; }
  domain::CapabilitySet requiredCapability(wire::MessageType) const override { return capability_; }
  std::optional<domain::AgentAbility> requiredAbility(wire::MessageType) const override { return ability_; }
  concurrency::Async<ServiceOutcome> handle(ServiceRequest) override {
    const int count = ++calls;
    co_return responseOutcome(qv::Bytes::fromText(R"({"count":)" + std::to_string(count) + "}"));
  }
  std::atomic<int> calls{0};

 private:
  wire::ServiceDomain domain_;
  domain::CapabilitySet capability_;
  std::optional<domain::AgentAbility> ability_;
};

// Streams that send one item at once and then stay open until the device cancels them.
class OpenStreams final : public AgentService {
 public:
  wire::ServiceDomain domain() const override { return wire::ServiceDomain::terminal; }
  domain::CapabilitySet requiredCapability(wire::MessageType) const override { return domain::CapabilitySet::terminal; }
  concurrency::Async<ServiceOutcome> handle(ServiceRequest) override {
    ++opened;
    auto [items, continuation] = ServiceItemStream::makeStream();
    continuation.yield(ServiceStreamItem{qv::Bytes::fromText(R"({"open":true})"), false, std::nullopt});
    {
      std::lock_guard lock(mutex_);
      open_.push_back(std::move(continuation));
    }
    co_return ServiceOutcomeCase::stream{std::move(items)};
  }
  std::atomic<int> opened{0};

 private:
  std::mutex mutex_;
  std::vector<ServiceItemStream::Continuation> open_;
};

struct Count {
  int count = 0;
};
QV_RECORD(Count, count)

struct EndToEnd : ::testing::Test {
  AgentUnderTest agent;
  qv::testing::SimulatedDevices device;

  std::shared_ptr<DeviceSimulator> connect(const SimulatedDevice& identity, DeviceSimulator::Options options = {}) {
    auto connected = device.connect(identity, options);
    if (!connected) throw std::runtime_error(connected.error().text());
    return *connected;
  }
  std::shared_ptr<DeviceSimulator> greeted(const SimulatedDevice& identity) { return device.greeted(identity); }
};

TEST_F(EndToEnd, HelloIsWelcomedWithTheNegotiatedVersionAndLimitsThenTheEndpoints) {
  auto simulator = connect(agent.pairedDevice());
  qv::testing::HelloOptions options;
  options.limits = wire::ProtocolLimits{65536, 16, 300};
  options.versions = {{1, 200}, {2, 0}};
  auto welcome = device.await(simulator->hello(options));
  ASSERT_TRUE(welcome) << welcome.error().text();
  EXPECT_EQ(welcome->chosenVersion, wire::WireProtocolVersion::from(domain::ProtocolVersion::current));
  EXPECT_EQ(welcome->limits, (wire::ProtocolLimits{65536, 16, 90}));
  EXPECT_EQ(welcome->agent.deviceID, agent.agentID().rawValue);
  EXPECT_EQ(welcome->grantedCapabilities, domain::CapabilitySet(0x7FF));
  ASSERT_TRUE(welcome->permissions);
  EXPECT_TRUE(welcome->permissions->at("terminateProcesses"));

  auto endpoints = device.await(simulator->nextEvent());
  ASSERT_TRUE(endpoints) << endpoints.error().text();
  EXPECT_EQ(endpoints->header.messageType, MessageType::rendezvousEndpointsChanged.rawValue);
  EXPECT_EQ(agent.sessionCount(), 1);
}

TEST_F(EndToEnd, LatencyEchoesComeBackUnchanged) {
  auto simulator = greeted(agent.pairedDevice());
  for (std::int64_t sequence = 1; sequence <= 5; ++sequence) {
    auto echo = device.await(simulator->request<wire::LatencyEchoPayload>(MessageType::latencyEcho,
                                                                          wire::LatencyEchoPayload{sequence}));
    ASSERT_TRUE(echo) << echo.error().text();
    EXPECT_EQ(echo->sequence, sequence);
  }
  auto raw = device.await(simulator->requestJson(MessageType::latencyEcho, R"({"sequence":77,"pad":"x"})"));
  ASSERT_TRUE(raw) << raw.error().text();
  EXPECT_EQ(*raw, R"({"sequence":77,"pad":"x"})");
}

TEST_F(EndToEnd, EchoesBeyondTheRateAreRefusedForThatDeviceOnly) {
  auto flooding = greeted(agent.pairedDevice("Flooding"));
  auto other = greeted(agent.pairedDevice("Other"));
  // The bucket starts full: twenty at once are answered, then the rate runs out.
  std::optional<SimulatorError> refusal;
  for (std::int64_t sequence = 1; sequence <= 60 && !refusal; ++sequence) {
    auto echo = device.await(flooding->request<wire::LatencyEchoPayload>(MessageType::latencyEcho,
                                                                         wire::LatencyEchoPayload{sequence}));
    if (!echo) {
      refusal = echo.error();
      EXPECT_GT(sequence, 20);
    }
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, SimulatorError::Kind::remote);
  EXPECT_EQ(refusal->code(), "RATE_LIMITED");
  EXPECT_TRUE(refusal->payload->retryable);
  auto answered = device.await(other->request<wire::LatencyEchoPayload>(MessageType::latencyEcho, wire::LatencyEchoPayload{1}));
  EXPECT_TRUE(answered) << answered.error().text();
}

TEST_F(EndToEnd, AnUnknownKeyIsRefusedInTheHandshake) {
  SimulatedDevice stranger = SimulatedDevice::fresh("Stranger");
  stranger.agentKey = agent.agentKey();
  stranger.port = agent.port();
  auto connected = device.connect(stranger);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().kind, SimulatorError::Kind::connectFailed);
  EXPECT_EQ(agent.sessionCount(), 0);
}

TEST_F(EndToEnd, AnAgentWithAnotherKeyIsRefusedByTheDevice) {
  SimulatedDevice phone = agent.pairedDevice();
  phone.agentKey = qv::testing::SimulatedDevice::fresh().keys->signingPublicKey();
  auto connected = device.connect(phone);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().kind, SimulatorError::Kind::connectFailed);
}

TEST_F(EndToEnd, AFreshKeyPairsOnConfirmedSymbolsThenReconnectsAsTrusted) {
  const std::string invitation = agent.openPairingWindow();
  std::vector<std::string> shown;
  auto pairing = std::async(std::launch::async, [&] {
    return device.await(DeviceSimulator::pair(device.executor(), invitation,
                                              [&](const std::vector<std::string>& emoji, const std::string&) {
                                                shown = emoji;
                                                return true;
                                              }));
  });
  agent.confirmPairing();
  auto paired = pairing.get();
  ASSERT_TRUE(paired) << paired.error().text();
  EXPECT_EQ(shown.size(), 7u);
  EXPECT_EQ(paired->agentKey, agent.agentKey());

  auto simulator = greeted(*paired);
  EXPECT_EQ(simulator->welcome()->grantedCapabilities, domain::CapabilitySet::all);
  auto echo = device.await(simulator->request<wire::LatencyEchoPayload>(MessageType::latencyEcho, wire::LatencyEchoPayload{1}));
  EXPECT_TRUE(echo) << echo.error().text();

  // The window closed with the pairing: another fresh key is refused again.
  SimulatedDevice stranger = SimulatedDevice::fresh();
  stranger.agentKey = agent.agentKey();
  stranger.port = agent.port();
  EXPECT_FALSE(device.connect(stranger));
}

TEST_F(EndToEnd, APairingDeclinedOnEitherSideTrustsNobody) {
  struct Case {
    const char* name;
    bool deviceConfirms;
    std::vector<std::string> failures;
  };
  // An owner who refuses before the device's confirmation arrives has closed the pairing by then.
  for (const Case& c : {Case{"owner rejects", true, {"rejectedByUser", "noPairingInProgress"}},
                        Case{"device declines", false, {"rejectedByUser"}}}) {
    SCOPED_TRACE(c.name);
    const std::string invitation = agent.openPairingWindow();
    auto pairing = std::async(std::launch::async, [&] {
      return device.await(DeviceSimulator::pair(device.executor(), invitation,
                                                [&](const std::vector<std::string>&, const std::string&) {
                                                  return c.deviceConfirms;
                                                }));
    });
    if (c.deviceConfirms) agent.rejectPairing();
    auto paired = pairing.get();
    ASSERT_FALSE(paired);
    EXPECT_EQ(paired.error().kind, SimulatorError::Kind::pairingFailed);
    EXPECT_TRUE(std::any_of(c.failures.begin(), c.failures.end(), [&paired](const std::string& failure) {
      return paired.error().description.find(failure) != std::string::npos;
    })) << paired.error().text();
    agent.closePairingWindow();
  }
  EXPECT_TRUE(agent.trustStore()->allDevices()->empty());
}

TEST_F(EndToEnd, OnlyThePairingDeviceSpeaksForItsPairingAndAFailureClosesTheWindow) {
  const std::string invitation = agent.openPairingWindow();
  const auto fresh = [this](std::string name) {
    auto identity = SimulatedDevice::fresh(std::move(name));
    identity.agentKey = agent.agentKey();
    identity.port = agent.port();
    return identity;
  };
  // Both let in by the same window; once one has redeemed the invitation, the other can neither restart
  // nor abort its pairing.
  auto pairing = connect(fresh("Pairing"));
  auto intruder = connect(fresh("Intruder"));
  auto answer = device.await(pairing->requestPairing(invitation));
  ASSERT_TRUE(answer) << answer.error().text();
  const auto* challenge = std::get_if<wire::PairingChallenge>(&*answer);
  ASSERT_TRUE(challenge);
  auto intruding = device.await(intruder->requestPairing(invitation));
  ASSERT_TRUE(intruding) << intruding.error().text();
  EXPECT_TRUE(std::holds_alternative<wire::PairingOutcome>(*intruding));

  auto declined = device.await(pairing->confirmPairing(challenge->fingerprintDigest, false));
  ASSERT_TRUE(declined) << declined.error().text();
  EXPECT_EQ(declined->failure, wire::PairingFailure::rejectedByUser)
      << "another connection ended the pairing";

  // A pairing that fails before any invitation was redeemed still closes the window.
  const std::string next = agent.openPairingWindow();
  auto guessing = connect(fresh("Guessing"));
  const auto keys = security::SoftwareKeyPair::generate();
  const wire::PairingRequest wrongProof{security::PairingInvitation::decode(next)->identifier(),
                                        qv::Bytes(std::vector<std::uint8_t>(32, 7)), keys->signingPublicKey(),
                                        keys->agreementPublicKey(), guessing->device().descriptor()};
  auto refused =
      device.await(guessing->request<wire::PairingOutcome>(MessageType::pairingRequest, wrongProof));
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_FALSE(refused->paired);
  EXPECT_FALSE(device.connect(fresh("Stranger"))) << "a failed pairing left the window open";
}

TEST_F(EndToEnd, ADeviceBeyondTheLimitIsAnsweredBusyAndLetGo) {
  agent.setDeviceLimit(1);
  auto first = greeted(agent.pairedDevice("First"));
  auto second = connect(agent.pairedDevice("Second"));
  auto refused = device.await(second->hello());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "AGENT_BUSY");
  EXPECT_EQ(refused.error().payload->domain, "connection");
  ASSERT_TRUE(refused.error().payload->details);
  EXPECT_EQ(refused.error().payload->details->limit, 1);
  EXPECT_TRUE(device.await(second->closedByAgent()));
  // A second connection of the seated device is no newcomer.
  auto again = greeted(first->device());
  EXPECT_TRUE(device.await(again->request<wire::LatencyEchoPayload>(MessageType::latencyEcho, wire::LatencyEchoPayload{1})));
}

TEST_F(EndToEnd, ARequiredLocationMustComeWithTheHello) {
  agent.setLocationRequired(true);
  auto simulator = connect(agent.pairedDevice());
  auto refused = device.await(simulator->hello());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "LOCATION_REQUIRED");
  auto ungreeted = device.await(simulator->requestJson(MessageType::latencyEcho, R"({"sequence":1})"));
  EXPECT_FALSE(ungreeted);

  qv::testing::HelloOptions located;
  located.location = domain::DeviceLocation{52.37, 4.89, 12.0, std::nullopt};
  auto welcome = device.await(simulator->hello(located));
  EXPECT_TRUE(welcome) << welcome.error().text();
}

struct DelegationEndToEnd : EndToEnd {
  SimulatedDevice issuer = agent.pairedDevice("Phone");
  SimulatedDevice watch = SimulatedDevice::fresh("Watch");

  DelegationEndToEnd() {
    security::TrustedDevice record;
    record.id = watch.id();
    record.kind = security::DeviceKind::watch;
    record.displayName = watch.displayName;
    record.signingPublicKey = watch.keys->signingPublicKey();
    record.agreementPublicKey = watch.keys->agreementPublicKey();
    record.capabilities = domain::CapabilitySet::view;
    record.delegatedBy = issuer.id();
    EXPECT_TRUE(agent.trustStore()->storeDelegate(record));
    watch.agentKey = agent.agentKey();
    watch.port = agent.port();
  }
  // A grant the phone signs for the watch, issued `age` ago.
  qv::Bytes grant(std::chrono::seconds age, double lifetime) {
    const security::WallClock then = [age] { return SystemClock::shared().now() - age; };
    security::DelegationIssuer signer(
        std::make_shared<security::DeviceIdentity>(std::make_shared<security::InMemoryKeyStore>(issuer.keys)), then);
    auto delegation = signer.issue(security::DelegationSubject::of(watch.keys->signingPublicKey(), watch.keys->agreementPublicKey()),
                                   domain::CapabilitySet::view, domain::CapabilitySet::all, lifetime);
    return qv::Bytes::fromText(*qv::encodeText(*delegation, qv::CodingContext::seconds()));
  }
  qv::testing::SimResult<wire::Welcome> helloWith(qv::Bytes delegation) {
    auto simulator = connect(watch);
    qv::testing::HelloOptions options;
    options.delegation = std::move(delegation);
    return device.await(simulator->hello(options));
  }
};

TEST_F(DelegationEndToEnd, AValidGrantNarrowsTheRightsAndABadOneIsRefused) {
  auto welcomed = helloWith(grant(std::chrono::seconds(0), 3600));
  ASSERT_TRUE(welcomed) << welcomed.error().text();
  EXPECT_EQ(welcomed->grantedCapabilities, domain::CapabilitySet::view);

  auto expired = helloWith(grant(std::chrono::hours(2), 3600));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().code(), "DELEGATION_EXPIRED");
  EXPECT_EQ(expired.error().payload->domain, "connection");

  // The issuer revoked at the store alone: the watch's own record still stands, its grant does not.
  ASSERT_TRUE(agent.trustStore()->revoke(issuer.id()));
  auto revoked = helloWith(grant(std::chrono::seconds(0), 3600));
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().code(), "ACCESS_REVOKED") << revoked.error().text();
}

TEST_F(DelegationEndToEnd, ARevokedDelegateStaysRevokedWhateverItsIssuerSubmits) {
  auto phone = greeted(issuer);
  const auto submit = [&](qv::Bytes delegation) {
    return device.await(phone->request<wire::SubmitDelegationResponse>(
        MessageType::submitDelegation, wire::SubmitDelegationRequest{std::move(delegation), "Watch"}));
  };
  const auto old = grant(std::chrono::seconds(0), 3600);
  auto before = submit(old);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_EQ(before->outcome, wire::SubmitDelegationResponse::Outcome::approved);

  agent.revoke(watch.id());
  for (const auto& delegation : {old, grant(std::chrono::seconds(0), 7200)}) {
    auto again = submit(delegation);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->outcome, wire::SubmitDelegationResponse::Outcome::invalid);
  }
  auto record = agent.trustStore()->device(watch.id());
  ASSERT_TRUE(record && *record);
  EXPECT_TRUE((*record)->isRevoked) << "the issuer's submission undid the owner's revocation";
  EXPECT_FALSE(device.connect(watch)) << "the revoked watch was let in";

  std::ifstream trail(agent.dataFolder() / "security-audit.log");
  std::string line;
  int deniedSubmissions = 0;
  while (std::getline(trail, line))
    deniedSubmissions +=
        line.find("delegationRejected") != std::string::npos && line.find("denied") != std::string::npos;
  EXPECT_EQ(deniedSubmissions, 2);
}

TEST_F(EndToEnd, RevokingADeviceEndsItsLiveSessionWithAFarewell) {
  auto phone = agent.pairedDevice();
  auto simulator = greeted(phone);
  agent.revoke(phone.id());
  auto farewell = device.await(simulator->closedByAgent());
  ASSERT_TRUE(farewell) << farewell.error().text();
  ASSERT_TRUE(*farewell);
  EXPECT_EQ(**farewell, "ACCESS_REVOKED");
  EXPECT_TRUE(simulator->isClosed());
  EXPECT_FALSE(device.connect(phone));
}

// Resident memory of this process: the agent and its devices together.
std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST_F(EndToEnd, AFloodOfEmptyAndInflatingFramesOnEveryChannelIsHeldToTheLinksBudget) {
  auto good = greeted(agent.pairedDevice("Good"));
  auto hostile = device.await(DeviceSimulator::openLink(device.executor(), agent.pairedDevice("Hostile")));
  ASSERT_TRUE(hostile) << hostile.error().text();
  const std::int64_t before = residentBytes();

  auto floods = device.await(qv::testing::floodLink(*hostile, 16));
  ASSERT_EQ(floods.size(), 16u);
  // Long enough for the agent to take everything it would ever take without a bound.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const std::int64_t grown = residentBytes() - before;

  auto echo = device.await(
      good->request<wire::LatencyEchoPayload>(MessageType::latencyEcho, wire::LatencyEchoPayload{1}));
  EXPECT_TRUE(echo) << "the other device was not served: " << echo.error().text();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // One link's budget (8 MiB), one inflation beyond it, the QUIC windows and the agent's unsent echoes;
  // the sanitizers keep freed memory and are not measured.
  EXPECT_LT(grown, 192LL * 1024 * 1024) << "resident memory grew by " << grown / (1024 * 1024) << " MiB";
#else
  (void)grown;
#endif
  for (auto& flood : floods) flood.cancel();
  device.await((*hostile)->close());
  // The flooded session ends on the agent's side too, once it has handled the frames that had arrived
  // before the link closed (slowly under the sanitizers, and on a busy machine).
  for (int round = 0; round < 18000 && agent.sessionCount() > 1; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // (The idle good device may have timed out meanwhile under the thread sanitizer.)
  EXPECT_LE(agent.sessionCount(), 1) << "the flooded session outlived its link";
}

TEST_F(EndToEnd, ARevokedDeviceIsClosedEvenBeforeItOpenedAChannelAndIsNeverServed) {
  auto phone = agent.pairedDevice();
  // Connected with a channel the agent has not heard of yet: nothing was sent on it.
  auto silent = connect(phone);
  for (int round = 0; round < 400 && agent.admittedConnections() == 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(agent.admittedConnections(), 1);
  agent.revoke(phone.id());
  auto welcome = device.await(silent->hello());
  EXPECT_FALSE(welcome) << "a revoked device was welcomed with its old rights";
  auto closed = device.await(silent->closedByAgent());
  EXPECT_TRUE(closed) << closed.error().text();
  EXPECT_TRUE(silent->isClosed());
  EXPECT_EQ(agent.sessionCount(), 0);
}

TEST_F(EndToEnd, RequestsBeyondTheRightsOrAgainstASwitchAreRefusedWithTheirCodes) {
  auto service = std::make_shared<CountingService>(wire::ServiceDomain::workspace, domain::CapabilitySet::files,
                                                   domain::AgentAbility::previewLocalPorts);
  agent.registerService(service);
  auto viewer = greeted(agent.trust(SimulatedDevice::fresh("Viewer"), domain::CapabilitySet::view));
  auto owner = greeted(agent.pairedDevice("Owner"));

  auto narrow = device.await(viewer->request<Count>(MessageType::listWorkspaces, contracts::EmptyRequest{}));
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().code(), "NOT_PERMITTED_FOR_DEVICE");
  EXPECT_EQ(narrow.error().payload->domain, "security");

  agent.setSwitch(domain::AgentAbility::previewLocalPorts, false);
  auto switchedOff = device.await(owner->request<Count>(MessageType::listWorkspaces, contracts::EmptyRequest{}));
  ASSERT_FALSE(switchedOff);
  EXPECT_EQ(switchedOff.error().code(), "DISABLED_ON_MAC");
  ASSERT_TRUE(switchedOff.error().payload->details);
  EXPECT_EQ(switchedOff.error().payload->details->ability, "previewLocalPorts");
  EXPECT_EQ(service->calls.load(), 0);

  agent.setSwitch(domain::AgentAbility::previewLocalPorts, true);
  auto answered = device.await(owner->request<Count>(MessageType::listWorkspaces, contracts::EmptyRequest{}));
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ(answered->count, 1);
}

TEST_F(EndToEnd, ARepeatedRequestIDIsAnsweredFromTheWindowWithoutRunningAgain) {
  auto service = std::make_shared<CountingService>(wire::ServiceDomain::workspace, domain::CapabilitySet::view, std::nullopt);
  agent.registerService(service);
  DeviceSimulator::Options keep;
  keep.keepFrames = true;
  auto simulator = device.greeted(agent.pairedDevice(), {}, keep);
  // The Welcome and the endpoints were kept too.
  while (device.await(simulator->nextFrame(std::chrono::milliseconds(200))).has_value()) {
  }
  auto request = wire::Frame::make(wire::MessageKind::request, wire::FrameFlags(), 9000, MessageType::listWorkspaces,
                                   qv::Bytes::fromText("{}"));
  std::vector<wire::Frame> answers;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(device.await(simulator->sendFrame(request)));
    auto answer = device.await(simulator->nextFrame());
    ASSERT_TRUE(answer) << answer.error().text();
    answers.push_back(*answer);
  }
  EXPECT_EQ(answers[0].header.requestID, 9000u);
  EXPECT_EQ(answers[0].header.kind, wire::MessageKind::response);
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(service->calls.load(), 1);
}

TEST_F(EndToEnd, AFloodingDeviceHitsTheCapsWhileAnotherIsStillServed) {
  auto streams = std::make_shared<OpenStreams>();
  agent.registerService(streams);
  DeviceSimulator::Options keep;
  keep.keepFrames = true;
  auto flooding = device.greeted(agent.pairedDevice("Flooding"), {}, keep);
  auto other = greeted(agent.pairedDevice("Other"));
  while (device.await(flooding->nextFrame(std::chrono::milliseconds(200))).has_value()) {
  }

  // Echoes sent without waiting: every one is answered, those past the rate with its refusal.
  constexpr std::uint64_t echoes = 150;
  for (std::uint64_t id = 1; id <= echoes; ++id) {
    ASSERT_TRUE(device.await(flooding->sendFrame(wire::Frame::make(
        wire::MessageKind::request, wire::FrameFlags(), id, MessageType::latencyEcho,
        qv::Bytes::fromText(R"({"sequence":)" + std::to_string(id) + "}")))));
  }
  auto served = device.await(other->request<wire::LatencyEchoPayload>(MessageType::latencyEcho, wire::LatencyEchoPayload{5}));
  EXPECT_TRUE(served) << served.error().text();
  int echoed = 0, limited = 0;
  for (std::uint64_t index = 0; index < echoes; ++index) {
    auto answer = device.await(flooding->nextFrame());
    ASSERT_TRUE(answer) << answer.error().text();
    if (answer->header.kind == wire::MessageKind::response) ++echoed;
    if (answer->header.kind == wire::MessageKind::error &&
        answer->payload.asText().find("RATE_LIMITED") != std::string_view::npos)
      ++limited;
  }
  EXPECT_GE(echoed, 20);
  EXPECT_EQ(echoed + limited, static_cast<int>(echoes));

  // Streams: the session's window of 64 is open, the next one is refused before it starts.
  const std::uint64_t firstStream = 1000;
  for (std::uint64_t id = firstStream; id < firstStream + 65; ++id) {
    ASSERT_TRUE(device.await(flooding->sendFrame(wire::Frame::make(wire::MessageKind::request, wire::FrameFlags(), id,
                                                                   MessageType::subscribeTerminalState,
                                                                   qv::Bytes::fromText("{}")))));
  }
  int items = 0;
  std::optional<wire::Frame> refusal;
  for (int index = 0; index < 65; ++index) {
    auto frame = device.await(flooding->nextFrame());
    ASSERT_TRUE(frame) << frame.error().text();
    if (frame->header.kind == wire::MessageKind::streamItem) ++items;
    if (frame->header.kind == wire::MessageKind::error) refusal = *frame;
  }
  EXPECT_EQ(items, 64);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->header.requestID, firstStream + 64);
  auto payload = wire::WireCodec().decode<contracts::ServiceErrorPayload>(refusal->payload.span());
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->code, "RATE_LIMITED");
  EXPECT_TRUE(payload->retryable);

  // The other device opens its own stream and is answered as before.
  auto stream = device.await(other->stream(MessageType::subscribeTerminalState, contracts::EmptyRequest{}));
  ASSERT_TRUE(stream) << stream.error().text();
  auto item = device.await((*stream)->next());
  ASSERT_TRUE(item) << item.error().text();
  EXPECT_TRUE(*item);
}

#ifdef QV_DEVICE_SIMULATOR_TOOL
// The tool's run with `input` on its standard input: its standard output and exit status.
std::pair<std::string, int> runTool(const std::string& arguments, const std::string& input,
                                    const std::filesystem::path& folder) {
  const auto output = folder / "tool-output.txt";
  const std::string command =
      std::string(QV_DEVICE_SIMULATOR_TOOL) + " " + arguments + " > '" + output.string() + "' 2>/dev/null";
  FILE* tool = ::popen(command.c_str(), "w");
  if (!tool) return {"", -1};
  std::fputs(input.c_str(), tool);
  const int status = ::pclose(tool);
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  return {text.str(), status};
}

TEST_F(EndToEnd, TheToolPairsThenSendsRequestsByName) {
  const auto identity = agent.dataFolder() / "phone.json";
  const std::string invitation = agent.openPairingWindow();
  auto pairing = std::async(std::launch::async, [&] {
    return runTool("pair --identity '" + identity.string() + "' '" + invitation + "'", "y\n", agent.dataFolder());
  });
  agent.confirmPairing();
  auto [paired, pairStatus] = pairing.get();
  ASSERT_EQ(pairStatus, 0) << paired;
  EXPECT_NE(paired.find(R"("kind":"paired")"), std::string::npos) << paired;
  EXPECT_EQ(std::filesystem::status(identity).permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);

  auto [answers, sendStatus] = runTool("session --identity '" + identity.string() + "'",
                                       "latencyEcho {\"sequence\":41}\nnoSuchMessage {}\n0x001A {\"sequence\":42}\n",
                                       agent.dataFolder());
  EXPECT_EQ(sendStatus, 0) << answers;
  EXPECT_NE(answers.find(R"("kind":"welcome")"), std::string::npos) << answers;
  EXPECT_NE(answers.find(R"("type":"latencyEcho","requestID":2,"payload":{"sequence":41})"), std::string::npos) << answers;
  EXPECT_NE(answers.find(R"("payload":{"sequence":42})"), std::string::npos) << answers;
  EXPECT_NE(answers.find(R"("type":"rendezvousEndpointsChanged")"), std::string::npos) << answers;
}
#endif

}  // namespace
}  // namespace qv::agent
