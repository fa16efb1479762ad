// Each signal judged by itself: the sender proven by the trust store or by its envelope's signing key,
// the body opened, freshness and sleep checked, then the direct offer before the relay offer.
#include "AgentCore/reachability/SignalInbox.h"

#include "SecurityKit/DeviceKeyStore.h"
#include "SecurityKit/SealedPayloads.h"
#include "SecurityKit/TrustStore.h"

namespace qv::agent {

using concurrency::Async;
using rendezvous::IncomingSignal;
using rendezvous::PeerSignal;

std::shared_ptr<SignalInbox> SignalInbox::make(const concurrency::Executor& executor, Parts parts) {
  return concurrency::makeActor<SignalInbox>(executor, std::move(parts));
}

SignalInbox::SignalInbox(concurrency::Badge<SignalInbox>, const concurrency::Executor& executor, Parts parts)
    : concurrency::Actor(executor), parts_(std::move(parts)) {}

Async<void> SignalInbox::start() { return onStrand(&SignalInbox::startReading); }

Async<void> SignalInbox::stop() { return onStrand(&SignalInbox::stopReading); }

Async<SignalDelivery> SignalInbox::handle(IncomingSignal signal) {
  return onStrand(&SignalInbox::judge, std::move(signal));
}

Async<void> SignalInbox::handleWhileConsuming(IncomingSignal signal) {
  return onStrand(&SignalInbox::judgeWhileConsuming, std::move(signal));
}

Async<void> SignalInbox::judgeWhileConsuming(IncomingSignal signal) {
  if (consuming_) co_await judge(std::move(signal));
}

// One reader for the inbox's life: a cancelled wait would end the source's stream for good, so start()
// and stop() only decide whether what the reader takes is judged. The reader holds the source and the
// inbox weakly, and ends with the stream or once the inbox is gone.
void SignalInbox::startReading() {
  consuming_ = true;
  if (task_) return;
  auto read = [weakInbox = weak_from_this(),
               weakSource = std::weak_ptr(parts_.client)](concurrency::CancelToken) -> Async<void> {
    for (;;) {
      auto source = weakSource.lock();
      if (!source) co_return;
      auto waiting = source->signals().next();
      source.reset();
      auto signal = co_await std::move(waiting);
      if (!signal) co_return;
      auto inbox = weakInbox.lock();
      if (!inbox) co_return;
      co_await inbox->handleWhileConsuming(std::move(*signal));
    }
  };
  task_ = concurrency::spawn(generalExecutor(), std::move(read));
}

void SignalInbox::stopReading() { consuming_ = false; }

std::optional<PeerSignal> SignalInbox::openSealed(const qv::Bytes& body, const qv::Bytes& agreementKey) {
  auto keyPair = parts_.identity->keyPair();
  if (!keyPair) return std::nullopt;
  auto opened = security::SealedSignal(*keyPair).open(body.data, agreementKey.data);
  if (!opened) return std::nullopt;
  return rendezvous::PeerSignalCoder::decode(opened->data);
}

Async<std::optional<PeerSignal>> SignalInbox::introduction(domain::DeviceID sender, qv::Bytes body) {
  if (!parts_.pairingGate) co_return std::nullopt;
  const auto envelope = rendezvous::PairingSignalEnvelope::open(body.data);
  // Only the holder of the signing key that names the sender can have made this envelope.
  if (!envelope || security::deviceID(envelope->signingKey.data) != sender) co_return std::nullopt;
  auto signal = openSealed(envelope->sealed, envelope->agreementKey);
  if (!signal || !signal->pairing) co_return std::nullopt;
  const bool admitted = co_await parts_.pairingGate(*signal->pairing, sender);
  if (!admitted) {
    parts_.log("signals: pairing through the node by " + sender.rawValue + " is not admitted");
    co_return std::nullopt;
  }
  parts_.log("signals: " + sender.rawValue + " comes to pair through the node");
  co_return signal;
}

Async<SignalDelivery> SignalInbox::judge(IncomingSignal incoming) {
  const auto& sender = incoming.claimedSender;
  const std::string& name = sender.rawValue;
  const auto device = parts_.trust->device(sender);
  std::optional<PeerSignal> signal;
  if (device && *device && !(*device)->isRevoked) {
    // A paired device's introduction, if it carries one, is of no interest.
    signal = openSealed(incoming.body, (*device)->agreementPublicKey);
    if (!signal) {
      parts_.log("signals: the body from " + name + " did not open");
      co_return SignalDelivery::rejected;
    }
  } else {
    signal = co_await introduction(sender, incoming.body);
    if (!signal) {
      parts_.log("signals: the sender " + name + " is not paired with this computer");
      co_return SignalDelivery::rejected;
    }
  }
  if (!signal->isFresh(parts_.now())) {
    parts_.log("signals: the offer from " + name + " is stale");
    co_return SignalDelivery::stale;
  }
  std::string kinds;
  if (signal->direct) kinds = "direct";
  if (signal->relay) kinds += kinds.empty() ? "relay" : " and relay";
  parts_.log("signals: from " + name + " \u2014 " + (kinds.empty() ? std::string("empty") : kinds));
  const bool asleep = co_await parts_.isAsleep();
  if (asleep) {
    parts_.log("signals: this computer is asleep, the offer from " + name + " is declined");
    co_return SignalDelivery::asleep;
  }
  if (signal->direct) co_await parts_.directHandler(*signal->direct, sender);
  if (signal->relay) co_await parts_.relayHandler(*signal->relay, sender);
  co_return kinds.empty() ? SignalDelivery::empty : SignalDelivery::handled;
}

}  // namespace qv::agent
