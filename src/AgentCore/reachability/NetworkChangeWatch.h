// Notices that this computer moved to another network: every path update is reduced to the usable
// interfaces and the gateways they lead to, and a changed network counts once it has stood for the
// settle time. Short flaps back to the old network cause nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/Badge.h"
#include "Concurrency/TaskHandle.h"

namespace qv::agent {

struct NetworkFingerprint {
  // Names of the usable interfaces, sorted.
  std::vector<std::string> interfaces;
  // The default routes' gateways as address texts, sorted.
  std::vector<std::string> gateways;

  // Sorts both lists and leaves out interfaces named "awdl…" or "llw…"; without a usable path the
  // interface list is empty while the gateways are kept.
  static NetworkFingerprint of(bool usable, std::vector<std::string> interfaces, std::vector<std::string> gateways);

  friend bool operator==(const NetworkFingerprint&, const NetworkFingerprint&) = default;
};

class NetworkFingerprintSource {
 public:
  virtual ~NetworkFingerprintSource() = default;
  // A new stream on every call; it ends when its consumer drops it.
  virtual concurrency::AsyncStream<NetworkFingerprint> fingerprints() = 0;
};

// The interfaces that are up, not loopback and hold an address, and the default routes' gateways of both
// families, read again whenever rtnetlink reports a link, address or route change.
class SystemNetworkFingerprints final : public NetworkFingerprintSource {
 public:
  SystemNetworkFingerprints() = default;
  SystemNetworkFingerprints(const SystemNetworkFingerprints&) = delete;
  SystemNetworkFingerprints& operator=(const SystemNetworkFingerprints&) = delete;
  // Ends every stream's thread and waits for it, so none is left to hand a fingerprint to an event loop
  // that is being torn down.
  ~SystemNetworkFingerprints() override;

  concurrency::AsyncStream<NetworkFingerprint> fingerprints() override;
  // The fingerprint as the system shows it now.
  static NetworkFingerprint current();

 private:
  struct Follower;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Follower>> followers_;
};

class NetworkChangeWatch final : public concurrency::Actor, public std::enable_shared_from_this<NetworkChangeWatch> {
 public:
  using OnChange = std::function<concurrency::Async<void>()>;
  using Log = std::function<void(std::string)>;
  // Waits the span; true when it passed, false when the token stopped it first.
  using Sleep = std::function<concurrency::Async<bool>(std::chrono::steady_clock::duration, concurrency::CancelToken)>;

  static constexpr std::chrono::seconds defaultSettle{2};

  struct Parts {
    std::shared_ptr<NetworkFingerprintSource> source;
    std::chrono::steady_clock::duration settle = defaultSettle;
    OnChange onChange;
    Log log;
    // The real clock unless a test brings its own.
    Sleep sleep;
  };

  static std::shared_ptr<NetworkChangeWatch> make(const concurrency::Executor& executor, Parts parts);
  NetworkChangeWatch(concurrency::Badge<NetworkChangeWatch>, const concurrency::Executor& executor, Parts parts);

  // Follows the source; a second start keeps the one follower.
  concurrency::Async<void> start();
  // Ends the follower and any settle timer; a later start asks the source for a new stream.
  concurrency::Async<void> stop();
  // Takes the network last seen as the current one and drops a change in progress.
  concurrency::Async<void> rebaseline();
  concurrency::Async<void> observe(NetworkFingerprint fingerprint);

 private:
  void startFollowing();
  void stopFollowing();
  void takeLatest();
  void observeOnStrand(NetworkFingerprint fingerprint);
  concurrency::Async<void> settled(std::uint64_t generation);
  void cancelPending();

  Parts parts_;
  std::optional<NetworkFingerprint> baseline_;
  std::optional<NetworkFingerprint> latest_;
  std::optional<concurrency::TaskHandle> follow_;
  std::optional<concurrency::TaskHandle> pending_;
  // Counts settle timers, so a timer that ran out just as it was cancelled reports nothing.
  std::uint64_t generation_ = 0;
};

}  // namespace qv::agent
