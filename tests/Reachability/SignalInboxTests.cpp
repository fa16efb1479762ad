// The signal inbox over a paired device, a revoked one and strangers with pairing envelopes: the verdict
// and the log lines of each case as one table, the order of the handlers, and its one reader.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <mutex>

#include "AgentCore/reachability/SignalInbox.h"
#include "SecurityKit/DeviceKeyStore.h"
#include "SecurityKit/SealedPayloads.h"
#include "SecurityKit/TrustStore.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using concurrency::testing::runToEnd;
using rendezvous::IncomingSignal;
using rendezvous::PeerSignal;

const qv::Timestamp now = qv::timestampFromMicroseconds(1'800'000'000'000'000);

class FakeSource final : public rendezvous::PeerSignalSource {
 public:
  FakeSource() {
    auto [stream, continuation] = concurrency::AsyncStream<IncomingSignal>::makeStream();
    stream_.emplace(std::move(stream));
    continuation_.emplace(std::move(continuation));
  }
  concurrency::AsyncStream<IncomingSignal>& signals() override { return *stream_; }
  void send(IncomingSignal signal) { continuation_->yield(std::move(signal)); }

 private:
  std::optional<concurrency::AsyncStream<IncomingSignal>> stream_;
  std::optional<concurrency::AsyncStream<IncomingSignal>::Continuation> continuation_;
};

struct Device {
  std::shared_ptr<const security::SoftwareKeyPair> keys = security::SoftwareKeyPair::generate();
  domain::DeviceID id() const { return security::deviceID(keys->signingPublicKey().data); }
};

PeerSignal signalAt(std::chrono::milliseconds offset, bool direct, bool relay, bool pairing = false,
                    std::int64_t version = 1) {
  PeerSignal signal;
  signal.version = version;
  signal.sentAt = qv::microsecondsSince1970(now) / 1000 + offset.count();
  if (direct) signal.direct = PeerSignal::DirectOffer{{}, std::string("endpointIndependent")};
  if (relay) signal.relay = PeerSignal::RelayOffer{qv::Bytes(std::vector<std::uint8_t>(16, 1)), {}};
  if (pairing) signal.pairing = PeerSignal::PairingIntroduction{qv::Bytes{'i', 'n', 'v'}};
  return signal;
}

class SignalInboxTest : public ::testing::Test {
 protected:
  SignalInboxTest() {
    security::TrustedDevice paired;
    paired.id = phone.id();
    paired.signingPublicKey = phone.keys->signingPublicKey();
    paired.agreementPublicKey = phone.keys->agreementPublicKey();
    security::TrustedDevice revoked = paired;
    revoked.id = tablet.id();
    revoked.signingPublicKey = tablet.keys->signingPublicKey();
    revoked.agreementPublicKey = tablet.keys->agreementPublicKey();
    revoked.isRevoked = true;
    trust = std::make_shared<security::TrustStore>(
        std::make_shared<security::InMemoryTrustStorage>(std::vector{paired, revoked}), [] { return now; });
  }

  std::shared_ptr<SignalInbox> inbox(bool withGate = true) {
    SignalInbox::Parts parts{source,
                             std::make_shared<security::DeviceIdentity>(
                                 std::make_shared<security::InMemoryKeyStore>(computer)),
                             trust,
                             [this](PeerSignal::RelayOffer, domain::DeviceID from) -> Async<void> {
                               note("relay handler: " + from.rawValue);
                               co_return;
                             },
                             [this](PeerSignal::DirectOffer, domain::DeviceID from) -> Async<void> {
                               note("direct handler: " + from.rawValue);
                               co_return;
                             },
                             {},
                             [] { return now; },
                             [this]() -> Async<bool> { co_return asleep; },
                             [this](std::string line) { note(line); }};
    if (withGate)
      parts.pairingGate = [this](PeerSignal::PairingIntroduction introduction, domain::DeviceID from) -> Async<bool> {
        note("gate asked: " + from.rawValue);
        co_return admit && introduction.invitation == qv::Bytes{'i', 'n', 'v'};
      };
    return SignalInbox::make(context.get_executor(), std::move(parts));
  }

  // Sealed by `sender` for this computer.
  qv::Bytes sealed(const Device& sender, const PeerSignal& signal) {
    return *security::SealedSignal(sender.keys)
                .seal(rendezvous::PeerSignalCoder::encode(signal).data, computer->agreementPublicKey().data);
  }
  // The envelope of a sender that is not paired, signed with `signer`'s key.
  qv::Bytes envelope(const Device& sender, const PeerSignal& signal, const Device* signer = nullptr) {
    const auto& keys = signer ? *signer->keys : *sender.keys;
    return rendezvous::PairingSignalEnvelope::make(keys.signingPublicKey().data, sender.keys->agreementPublicKey().data,
                                                   sealed(sender, signal).data);
  }

  void note(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }

  asio::io_context context;
  std::shared_ptr<const security::SoftwareKeyPair> computer = security::SoftwareKeyPair::generate();
  Device phone, tablet, stranger;
  std::shared_ptr<security::TrustStore> trust;
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  bool asleep = false;
  bool admit = true;
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(SignalInboxTest, Verdicts) {
  const auto p = phone.id().rawValue, t = tablet.id().rawValue, s = stranger.id().rawValue;
  const std::string dash = " \u2014 ";
  struct Case {
    const char* name;
    std::function<IncomingSignal()> signal;
    bool asleep = false, admit = true, gate = true;
    SignalDelivery verdict;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a direct offer", [&] { return IncomingSignal{phone.id(), sealed(phone, signalAt(0ms, true, false))}; },
       false, true, true, SignalDelivery::handled,
       {"signals: from " + p + dash + "direct", "direct handler: " + p}},
      {"both offers, direct first",
       [&] { return IncomingSignal{phone.id(), sealed(phone, signalAt(0ms, true, true))}; }, false, true, true,
       SignalDelivery::handled,
       {"signals: from " + p + dash + "direct and relay", "direct handler: " + p, "relay handler: " + p}},
      {"neither offer", [&] { return IncomingSignal{phone.id(), sealed(phone, signalAt(0ms, false, false))}; },
       false, true, true, SignalDelivery::empty, {"signals: from " + p + dash + "empty"}},
      {"asleep", [&] { return IncomingSignal{phone.id(), sealed(phone, signalAt(0ms, true, false))}; }, true,
       true, true, SignalDelivery::asleep,
       {"signals: from " + p + dash + "direct",
        "signals: this computer is asleep, the offer from " + p + " is declined"}},
      {"20 s early", [&] { return IncomingSignal{phone.id(), sealed(phone, signalAt(-20000ms, false, true))}; },
       false, true, true, SignalDelivery::handled,
       {"signals: from " + p + dash + "relay", "relay handler: " + p}},
      {"20 s late", [&] { return IncomingSignal{phone.id(), sealed(phone, signalAt(20000ms, false, true))}; },
       false, true, true, SignalDelivery::handled,
       {"signals: from " + p + dash + "relay", "relay handler: " + p}},
      {"20.001 s", [&] { return IncomingSignal{phone.id(), sealed(phone, signalAt(-20001ms, true, true))}; },
       false, true, true, SignalDelivery::stale, {"signals: the offer from " + p + " is stale"}},
      {"version 2", [&] { return IncomingSignal{phone.id(), sealed(phone, signalAt(0ms, true, true, false, 2))}; },
       false, true, true, SignalDelivery::stale, {"signals: the offer from " + p + " is stale"}},
      {"a body that does not open", [&] { return IncomingSignal{phone.id(), qv::Bytes{1, 2, 3}}; }, false, true,
       true, SignalDelivery::rejected, {"signals: the body from " + p + " did not open"}},
      {"sealed for another sender's key",
       [&] { return IncomingSignal{phone.id(), sealed(stranger, signalAt(0ms, true, false))}; }, false, true,
       true, SignalDelivery::rejected, {"signals: the body from " + p + " did not open"}},
      {"a paired device's introduction is not looked at",
       [&] { return IncomingSignal{phone.id(), sealed(phone, signalAt(0ms, true, false, true))}; }, false, true,
       true, SignalDelivery::handled, {"signals: from " + p + dash + "direct", "direct handler: " + p}},
      {"revoked, plain", [&] { return IncomingSignal{tablet.id(), sealed(tablet, signalAt(0ms, true, false))}; },
       false, true, true, SignalDelivery::rejected,
       {"signals: the sender " + t + " is not paired with this computer"}},
      {"revoked, admitted introduction",
       [&] { return IncomingSignal{tablet.id(), envelope(tablet, signalAt(0ms, false, true, true))}; }, false,
       true, true, SignalDelivery::handled,
       {"gate asked: " + t, "signals: " + t + " comes to pair through the node",
        "signals: from " + t + dash + "relay", "relay handler: " + t}},
      {"unpaired, admitted",
       [&] { return IncomingSignal{stranger.id(), envelope(stranger, signalAt(0ms, true, false, true))}; }, false,
       true, true, SignalDelivery::handled,
       {"gate asked: " + s, "signals: " + s + " comes to pair through the node",
        "signals: from " + s + dash + "direct", "direct handler: " + s}},
      {"unpaired, admitted but old",
       [&] { return IncomingSignal{stranger.id(), envelope(stranger, signalAt(-30s, true, false, true))}; },
       false, true, true, SignalDelivery::stale,
       {"gate asked: " + s, "signals: " + s + " comes to pair through the node",
        "signals: the offer from " + s + " is stale"}},
      {"unpaired, refused by the gate",
       [&] { return IncomingSignal{stranger.id(), envelope(stranger, signalAt(0ms, true, false, true))}; }, false,
       false, true, SignalDelivery::rejected,
       {"gate asked: " + s, "signals: pairing through the node by " + s + " is not admitted",
        "signals: the sender " + s + " is not paired with this computer"}},
      {"unpaired, without a gate",
       [&] { return IncomingSignal{stranger.id(), envelope(stranger, signalAt(0ms, true, false, true))}; }, false,
       true, false, SignalDelivery::rejected,
       {"signals: the sender " + s + " is not paired with this computer"}},
      {"signed with a key that is not the sender's",
       [&] { return IncomingSignal{stranger.id(), envelope(stranger, signalAt(0ms, true, false, true), &tablet)}; },
       false, true, true, SignalDelivery::rejected,
       {"signals: the sender " + s + " is not paired with this computer"}},
      {"unpaired, no introduction",
       [&] { return IncomingSignal{stranger.id(), envelope(stranger, signalAt(0ms, true, false))}; }, false, true,
       true, SignalDelivery::rejected, {"signals: the sender " + s + " is not paired with this computer"}},
      {"unpaired, a sealed body without envelope",
       [&] { return IncomingSignal{stranger.id(), sealed(stranger, signalAt(0ms, true, false, true))}; }, false,
       true, true, SignalDelivery::rejected, {"signals: the sender " + s + " is not paired with this computer"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    asleep = each.asleep;
    admit = each.admit;
    auto judged = inbox(each.gate);
    EXPECT_EQ(runToEnd(context, judged->handle(each.signal())), each.verdict);
    EXPECT_EQ(taken(), each.lines);
  }
}

TEST_F(SignalInboxTest, OneReaderTakesTheSourcesSignalsInTurn) {
  const auto p = phone.id().rawValue;
  const auto waitForLines = [&](std::size_t count) {
    for (int step = 0; step < 2000; ++step) {
      {
        std::lock_guard lock(mutex);
        if (lines.size() >= count) return;
      }
      // The reader's wait on the stream is no work of the context's: it runs out, and must be restarted.
      context.restart();
      context.run_for(10ms);
    }
  };
  auto reading = inbox();
  runToEnd(context, reading->stop());
  runToEnd(context, reading->start());
  runToEnd(context, reading->start());
  source->send(IncomingSignal{phone.id(), sealed(phone, signalAt(0ms, true, false))});
  source->send(IncomingSignal{phone.id(), sealed(phone, signalAt(0ms, false, true))});
  waitForLines(4);
  EXPECT_EQ(taken(), (std::vector<std::string>{"signals: from " + p + " \u2014 direct", "direct handler: " + p,
                                               "signals: from " + p + " \u2014 relay", "relay handler: " + p}));

  // A stopped inbox drops what arrives; started again, it judges the next signal with the same reader.
  runToEnd(context, reading->stop());
  source->send(IncomingSignal{phone.id(), sealed(phone, signalAt(0ms, true, false))});
  concurrency::testing::drain(context);
  runToEnd(context, reading->start());
  source->send(IncomingSignal{phone.id(), sealed(phone, signalAt(0ms, false, true))});
  waitForLines(2);
  EXPECT_EQ(taken(), (std::vector<std::string>{"signals: from " + p + " \u2014 relay", "relay handler: " + p}));
}

}  // namespace
}  // namespace qv::agent
