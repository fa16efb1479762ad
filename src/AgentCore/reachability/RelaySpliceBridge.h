// The live relay splices: each joins a node's relay leg (a UDP flow bound with the 24-byte binding, or a
// TCP stream leg) to this computer's own QUIC listener over loopback UDP, so a relayed device meets the
// same pinned TLS as a local one. Falls back from UDP to TCP when the node does not answer, prefers TCP
// for a while after that, keeps at most four splices and closes the ones nobody uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AgentCore/reachability/RelayResponder.h"
#include "AgentCore/reachability/SpliceLegs.h"
#include "Concurrency/Actor.h"
#include "Concurrency/TaskHandle.h"

namespace qv::agent {

class RelaySpliceBridge final : public RelaySplicing,
                                public concurrency::Actor,
                                public std::enable_shared_from_this<RelaySpliceBridge> {
 public:
  using Log = RelayResponder::Log;
  using Record = RelayResponder::Record;
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  // Waits the span; true when it passed, false when the token stopped it first.
  using Sleep = std::function<concurrency::Async<bool>(Clock::duration, concurrency::CancelToken)>;
  using ConnectStream = std::function<concurrency::Async<transport::RelayStreamResult>(
      std::vector<transport::RelayAddress>, transport::RelayToken)>;

  static constexpr std::size_t spliceLimit = 4;
  static constexpr std::chrono::seconds idleWindow{70};
  static constexpr std::chrono::milliseconds datagramDeadline{1000};
  static constexpr std::chrono::milliseconds resendPoints[] = {std::chrono::milliseconds(300),
                                                               std::chrono::milliseconds(600)};
  static constexpr std::chrono::seconds streamPreference{600};

  struct Parts {
    Log log;
    Record record;
    // The real clock, sleep and stream connect unless a test brings its own.
    Now now;
    Sleep sleep;
    ConnectStream connectStream;
  };

  static std::shared_ptr<RelaySpliceBridge> make(const concurrency::Executor& executor, Parts parts);
  RelaySpliceBridge(concurrency::Badge<RelaySpliceBridge>, const concurrency::Executor& executor, Parts parts);

  // The entry the new splice uses; an existing splice for the token gives its own entry and stays as it
  // is. None when the service port or the entries are unusable, or the stream preference rules out the
  // only entry.
  concurrency::Async<std::optional<rendezvous::RelayEndpoint>> splice(
      transport::RelayToken token, std::vector<rendezvous::RelayEndpoint> endpoints,
      std::uint16_t servicePort) override;
  concurrency::Async<std::vector<std::uint16_t>> loopbackPorts() override;
  // Closes every splice without a word.
  concurrency::Async<void> closeAll() override;

  // How many splices are live.
  concurrency::Async<std::size_t> count();
  // Whether a live splice sends to the listener from this loopback port; from any thread, never waits
  // (the listener asks while it takes a new connection).
  bool isLoopbackPort(std::uint16_t port) const;

 private:
  struct DatagramLeg {
    std::shared_ptr<UdpFlow> flow;
  };
  struct StreamLeg {
    std::shared_ptr<transport::RelayStreamLeg> leg;
    concurrency::TaskHandle pump;
  };
  struct Connecting {};
  using NodeLeg = std::variant<DatagramLeg, StreamLeg, Connecting>;

  struct Splice {
    NodeLeg node = Connecting{};
    std::shared_ptr<UdpFlow> toListener;
    std::shared_ptr<NodeSender> sender;
    std::shared_ptr<SpliceTraffic> traffic;
    std::vector<rendezvous::RelayEndpoint> streamEntries;
    rendezvous::RelayEndpoint entry;
    bool datagramAnswered = false;
    std::optional<concurrency::TaskHandle> fallback;
    std::optional<concurrency::TaskHandle> expiry;
    Clock::time_point openedAt;
    std::string tag;
  };
  using Key = std::vector<std::uint8_t>;

  std::optional<rendezvous::RelayEndpoint> makeSplice(transport::RelayToken token,
                                                      std::vector<rendezvous::RelayEndpoint> endpoints,
                                                      std::uint16_t servicePort);
  std::vector<std::uint16_t> ports() const;
  void closeEvery();
  bool prefersStream();
  void enforceSpliceLimit();
  void armExpiry(const Key& key);
  void expire(Key key);
  void close(const Key& key);
  bool openDatagramLeg(const Key& key, const transport::RelayToken& token, const rendezvous::RelayEndpoint& entry);
  void sendBinding(const Key& key, const transport::RelayToken& token);
  void fallbackPoint(Key key, transport::RelayToken token, bool last);
  void switchToStream(const Key& key, const transport::RelayToken& token, std::optional<std::string> reason);
  void handleNodeAnswer(transport::RelayPacket packet);
  void adoptStreamLeg(std::shared_ptr<transport::RelayStreamLeg> leg, Key key, bool afterDatagramFailure);
  void streamEnded(Key key, std::shared_ptr<transport::RelayStreamLeg> leg);
  void event(std::string title, std::vector<diagnostics::DiagnosticEvent::Detail> details,
             diagnostics::DiagnosticEvent::Level level) const;
  std::size_t spliceCount() const { return splices_.size(); }

  Parts parts_;
  std::map<Key, Splice> splices_;
  std::optional<Clock::time_point> streamPreferredUntil_;
  // The loopback ports of `splices_`, readable off the strand.
  mutable std::mutex portsMutex_;
  std::set<std::uint16_t> ports_;  // under portsMutex_
};

// The failure of a stream connect as the diagnostic event says it.
std::string relayStreamFailureText(const transport::RelayStreamFailure& failure);

}  // namespace qv::agent
