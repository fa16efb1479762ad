// What the running agent makes of the signals phones send it through the node: who may signal, how fresh a
// signal must be, and a phone that is not paired yet coming to pair through the node and then reaching the
// agent over a relay splice.
#include <future>

#include "ReachingAgent.h"
#include "SecurityKit/Pairing.h"
#include "WireProtocol/LatencyEcho.h"
#include "support/OutsidePhone.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using testing::OutsidePhone;
using testing::SimulatedDevice;

struct SignalVerdicts : ReachingAgent {
  testing::RelayingNode node;
  testing::SimulatedDevices devices;

  qv::Bytes agreementKey() { return agentKeys()->agreementPublicKey(); }

  // Sends the body and waits for the line that ends its judgement; the lines logged from the sending on.
  std::optional<std::vector<std::string>> judged(OutsidePhone& phone, const qv::Bytes& body, const std::string& verdict) {
    const auto from = logged().size();
    if (!phone.send(agentID(), body)) return std::nullopt;
    const auto at = waitForLine(verdict, from);
    if (!at) return std::nullopt;
    const auto texts = logged();
    return std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(from), texts.begin() + static_cast<std::ptrdiff_t>(*at) + 1);
  }
};

bool mentions(const std::vector<std::string>& texts, const std::string& part) {
  return std::ranges::any_of(texts, [&part](const std::string& text) { return text.find(part) != std::string::npos; });
}

// Pairs the newcomer through its relay leg while the owner confirms from the model.
SimulatedDevice pairThroughRelay(SignalVerdicts& test, const std::string& invitation, const SimulatedDevice& device) {
  auto pairing = std::async(std::launch::async, [&] {
    return test.devices.await(testing::DeviceSimulator::pairAt(
                                  test.devices.executor(), invitation, [](const auto&, const auto&) { return true; },
                                  device, OutsidePhone::relayedOptions()),
                              60s);
  });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (test.model->snapshot()->pairing.step != PairingStep::awaitingConfirmation &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(test.model->snapshot()->pairing.step, PairingStep::awaitingConfirmation);
  test.background().await(test.model->confirmPairing());
  auto paired = pairing.get();
  if (!paired) throw std::runtime_error("pairing through the relay failed: " + paired.error().text());
  return *paired;
}

TEST_F(SignalVerdicts, EachSignalIsJudgedByItsSenderItsKeysAndItsSendTime) {
  auto composition = compose(node.endpoint());
  const auto paired = trustedPhone(composition, "Paired phone");
  const auto revoked = trustedPhone(composition, "Revoked phone");
  start(std::move(composition));
  background().await(model->revoke(revoked.id(), false));

  OutsidePhone phone(devices, paired, node.endpoint());
  OutsidePhone former(devices, revoked, node.endpoint());
  const std::string S = paired.id().rawValue;

  // A paired phone's fresh relay offer is taken: the splice is made.
  {
    auto relay = phone.reserveRelay();
    ASSERT_TRUE(relay);
    auto signal = OutsidePhone::signalAt(qv::SystemClock::shared().now());
    signal.relay = relay->offer;
    const auto texts = judged(phone, phone.sealed(signal, agreementKey()), "relay: splice from " + S + " taken");
    ASSERT_TRUE(texts) << printed();
    EXPECT_TRUE(mentions(*texts, "signals: from " + S + " \u2014 relay")) << printed();
  }

  // The send time against the agent's clock, held still: 20 s either way is fresh, a millisecond more is
  // stale, and so is any version but 1.
  struct Case {
    const char* name;
    std::chrono::milliseconds offset;
    std::int64_t version;
    bool fresh;
  };
  const Case cases[] = {
      {"20 s ahead", 20000ms, 1, true},      {"20 s behind", -20000ms, 1, true},
      {"20.001 s ahead", 20001ms, 1, false}, {"20.001 s behind", -20001ms, 1, false},
      {"version 2", 0ms, 2, false},
  };
  // On a whole millisecond, as send times are.
  const auto held = std::chrono::floor<std::chrono::milliseconds>(qv::SystemClock::shared().now());
  holdClock(held);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto signal = OutsidePhone::signalAt(held + std::chrono::duration_cast<std::chrono::microseconds>(c.offset), c.version);
    const auto verdict = c.fresh ? "signals: from " + S + " \u2014 empty" : "signals: the offer from " + S + " is stale";
    EXPECT_TRUE(judged(phone, phone.sealed(signal, agreementKey()), verdict)) << printed();
  }

  // A revoked phone is a stranger again, its sealed signals turned away.
  const auto now = [this] { return qv::timestampFromMicroseconds(heldClock->load()); };
  {
    auto signal = OutsidePhone::signalAt(now());
    const auto texts = judged(former, former.sealed(signal, agreementKey()),
                              "signals: the sender " + revoked.id().rawValue + " is not paired with this computer");
    EXPECT_TRUE(texts) << printed();
  }

  // A newcomer while the owner shows an invitation: an envelope whose signing key is another device's
  // proves nothing and asks the gate nothing.
  background().await(model->createInvitation());
  const auto invitation = model->snapshot()->pairing.invitationCode;
  ASSERT_TRUE(invitation);
  const auto newcomer = SimulatedDevice::fresh("Newcomer");
  const std::string N = newcomer.id().rawValue;
  OutsidePhone stranger(devices, newcomer, node.endpoint());
  {
    auto signal = OutsidePhone::signalAt(now());
    signal.pairing = rendezvous::PeerSignal::PairingIntroduction{qv::Bytes::fromText(*invitation)};
    const auto other = SimulatedDevice::fresh("Someone else");
    const auto texts = judged(stranger, stranger.introduction(signal, agreementKey(), other.keys->signingPublicKey()),
                              "signals: the sender " + N + " is not paired with this computer");
    ASSERT_TRUE(texts) << printed();
    EXPECT_FALSE(mentions(*texts, "pair through the node")) << printed();
    EXPECT_FALSE(mentions(*texts, "is not admitted")) << printed();
  }

  // Its own key and the pending invitation: admitted, its relay offer taken, and the phone pairs through
  // the splice; paired, it reaches the agent through a relay of its own.
  heldClock->store(0);
  SimulatedDevice pairedNewcomer;
  {
    auto relay = stranger.reserveRelay();
    ASSERT_TRUE(relay);
    auto signal = OutsidePhone::signalAt(qv::SystemClock::shared().now());
    signal.pairing = rendezvous::PeerSignal::PairingIntroduction{qv::Bytes::fromText(*invitation)};
    signal.relay = relay->offer;
    const auto texts = judged(stranger, stranger.introduction(signal, agreementKey()), "relay: splice from " + N + " taken");
    ASSERT_TRUE(texts) << printed();
    EXPECT_TRUE(mentions(*texts, "signals: " + N + " comes to pair through the node")) << printed();
    pairedNewcomer = pairThroughRelay(*this, *invitation, stranger.throughRelay(relay->port));
    EXPECT_EQ(pairedNewcomer.id(), newcomer.id());
  }
  {
    const auto port = stranger.offerRelay(agentID(), agreementKey());
    ASSERT_TRUE(port) << printed();
    auto reached = pairedNewcomer;
    reached.host = "127.0.0.1";
    reached.port = *port;
    auto simulator = devices.greeted(reached, {}, OutsidePhone::relayedOptions());
    auto echo = devices.await(simulator->request<wire::LatencyEchoPayload>(wire::MessageType::latencyEcho,
                                                                           wire::LatencyEchoPayload{7}));
    ASSERT_TRUE(echo) << echo.error().text();
    EXPECT_EQ(echo->sequence, 7);
  }

  // Once the owner closed the window, an introduction is not admitted, even with an invitation issued.
  background().await(model->createInvitation());
  const auto later = model->snapshot()->pairing.invitationCode;
  ASSERT_TRUE(later);
  background().await(model->endPairing());
  const auto third = SimulatedDevice::fresh("Third");
  OutsidePhone late(devices, third, node.endpoint());
  {
    auto signal = OutsidePhone::signalAt(qv::SystemClock::shared().now());
    signal.pairing = rendezvous::PeerSignal::PairingIntroduction{qv::Bytes::fromText(*later)};
    const auto texts = judged(late, late.introduction(signal, agreementKey()),
                              "signals: the sender " + third.id().rawValue + " is not paired with this computer");
    ASSERT_TRUE(texts) << printed();
    EXPECT_TRUE(mentions(*texts, "signals: pairing through the node by " + third.id().rawValue + " is not admitted"))
        << printed();
  }
  devices.closeAll();
}

}  // namespace
}  // namespace qv::app
