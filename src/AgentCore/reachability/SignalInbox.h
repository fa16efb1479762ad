// The one reader of the signals devices send through rendezvous nodes: it proves who sent each one,
// opens its body, turns away stale signals and those that arrive while this computer sleeps, and hands
// the direct and relay offers to their responders, one signal at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Concurrency/Actor.h"
#include "Concurrency/Async.h"
#include "Concurrency/Badge.h"
#include "Concurrency/TaskHandle.h"
#include "RendezvousClient/PeerSignal.h"
#include "RendezvousClient/PeerSignalSource.h"
#include "core/Enum.h"
#include "core/Time.h"
#include "domain/Identifiers.h"

namespace qv::security {
class DeviceIdentity;
class TrustStore;
}  // namespace qv::security

namespace qv::agent {

// The verdict on one signal; callers may discard it, the log line tells what happened.
QV_ENUM(SignalDelivery, handled, rejected, stale, empty, asleep)

class SignalInbox final : public concurrency::Actor, public std::enable_shared_from_this<SignalInbox> {
 public:
  using RelayHandler =
      std::function<concurrency::Async<void>(rendezvous::PeerSignal::RelayOffer, domain::DeviceID)>;
  using DirectHandler =
      std::function<concurrency::Async<void>(rendezvous::PeerSignal::DirectOffer, domain::DeviceID)>;
  // Whether an unpaired sender's introduction lets its offers through.
  using PairingGate =
      std::function<concurrency::Async<bool>(rendezvous::PeerSignal::PairingIntroduction, domain::DeviceID)>;
  using Now = std::function<qv::Timestamp()>;
  using IsAsleep = std::function<concurrency::Async<bool>()>;
  // One line of the agent's log; called synchronously.
  using Log = std::function<void(std::string)>;

  struct Parts {
    std::shared_ptr<rendezvous::PeerSignalSource> client;
    std::shared_ptr<security::DeviceIdentity> identity;
    std::shared_ptr<security::TrustStore> trust;
    RelayHandler relayHandler;
    DirectHandler directHandler;
    // Without a gate no unpaired sender is let through.
    PairingGate pairingGate;
    Now now;
    IsAsleep isAsleep;
    Log log;
  };

  static std::shared_ptr<SignalInbox> make(const concurrency::Executor& executor, Parts parts);
  SignalInbox(concurrency::Badge<SignalInbox>, const concurrency::Executor& executor, Parts parts);

  // Judges the source's signals from now on; starting again keeps the one reader.
  concurrency::Async<void> start();
  // Signals that arrive while stopped are dropped (they go stale within seconds).
  concurrency::Async<void> stop();
  // Judges one signal and hands its offers on; never fails.
  concurrency::Async<SignalDelivery> handle(rendezvous::IncomingSignal signal);

 private:
  void startReading();
  void stopReading();
  concurrency::Async<void> handleWhileConsuming(rendezvous::IncomingSignal signal);
  concurrency::Async<void> judgeWhileConsuming(rendezvous::IncomingSignal signal);
  concurrency::Async<SignalDelivery> judge(rendezvous::IncomingSignal signal);
  // A paired sender's sealed body, opened and decoded; none when any step fails.
  std::optional<rendezvous::PeerSignal> openSealed(const qv::Bytes& body, const qv::Bytes& agreementKey);
  // The path of a sender that is not paired: its pairing envelope, proven and opened, and admitted by the
  // gate; none otherwise.
  concurrency::Async<std::optional<rendezvous::PeerSignal>> introduction(domain::DeviceID sender, qv::Bytes body);

  Parts parts_;
  // The reader, made by the first start().
  std::optional<concurrency::TaskHandle> task_;
  bool consuming_ = false;
};

}  // namespace qv::agent
