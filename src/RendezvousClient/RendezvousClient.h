// The agent's client of one list of rendezvous endpoints: at most one session at a time, connected on
// demand through the entry points of the signalling endpoints, one attempt shared by all callers, what
// each hello taught kept, and the signals of every session forwarded into one lasting stream.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "RendezvousClient/NodeSpeedCheck.h"
#include "RendezvousClient/RendezvousSession.h"
#include "RendezvousClient/SignalingChannel.h"
#include "domain/Identifiers.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::rendezvous {

class RendezvousClient final : public concurrency::Actor,
                               public std::enable_shared_from_this<RendezvousClient> {
 public:
  struct Timing {
    std::chrono::nanoseconds speculativeShelfLife = std::chrono::seconds(15);
    // Bound on the hello of a new session.
    std::chrono::nanoseconds helloTimeout = std::chrono::seconds(5);
    // Each session's time limit per request.
    std::chrono::nanoseconds requestTimeout = std::chrono::seconds(8);
  };

  static std::shared_ptr<RendezvousClient> make(const concurrency::Executor& executor,
                                                domain::DeviceID device,
                                                std::shared_ptr<security::DeviceIdentity> identity,
                                                domain::RendezvousEndpoints endpoints,
                                                std::shared_ptr<SignalingTransport> transport, Timing timing);

  RendezvousClient(concurrency::Badge<RendezvousClient>, const concurrency::Executor& executor,
                   domain::DeviceID device, std::shared_ptr<security::DeviceIdentity> identity,
                   domain::RendezvousEndpoints endpoints, std::shared_ptr<SignalingTransport> transport,
                   Timing timing);
  ~RendezvousClient();

  // A different list drops the session; the next operation connects to the new list.
  concurrency::Async<void> update(domain::RendezvousEndpoints endpoints);
  concurrency::Async<bool> isUnconfigured();
  concurrency::Async<std::optional<domain::RendezvousEndpoint>> current();
  concurrency::Async<std::optional<domain::RendezvousEntryPoint>> currentEntryPoint();
  // The build the endpoint's node (by host and port) named in its last successful hello.
  concurrency::Async<std::optional<NodeBuild>> reportedBuild(domain::RendezvousEndpoint endpoint);
  // The last hello's reflection endpoints; connects first when no session is held, and never fails.
  concurrency::Async<std::vector<SignalingReflectEndpoint>> reflectionEndpoints();
  // Every signal of every session of this client. One consumer.
  concurrency::AsyncStream<IncomingSignal>& incomingSignals() { return *inbound_; }
  // An open session, connecting when needed; concurrent callers share one attempt.
  concurrency::Async<RendezvousResult<std::shared_ptr<RendezvousSession>>> connectedSession();
  concurrency::Async<void> disconnect();

  // Operations on the node. A closed session or a failure beneath the protocol reconnects and repeats
  // once; the node's own errors are final at once.
  // The node's presence lifetime. While asleep the registration carries no candidates.
  concurrency::Async<RendezvousResult<std::chrono::milliseconds>> registerPresence(
      std::vector<SignalingCandidate> candidates);
  // Asleep: registers at once with no candidates and says whether the node took it. Awake sends nothing.
  concurrency::Async<bool> setAsleep(bool asleep);
  concurrency::Async<RendezvousResult<std::optional<RendezvousPresence>>> lookup(domain::DeviceID device);
  concurrency::Async<RendezvousResult<bool>> signal(domain::DeviceID to, qv::Bytes body);
  // Whether the node accepted the push; false on every failure.
  concurrency::Async<bool> forwardPush(PushRequest push);

 private:
  using SessionResult = RendezvousResult<std::shared_ptr<RendezvousSession>>;
  using EndpointKey = std::pair<std::string, std::uint16_t>;
  struct Attempt;

  concurrency::Async<SessionResult> obtainSession();
  concurrency::Async<SessionResult> establish();
  concurrency::Async<RendezvousResult<SignalingHello>> helloWithTimeout(
      std::shared_ptr<RendezvousSession> session);
  concurrency::Async<void> dropSession();
  template <class T>
  using Attempt_ = std::function<concurrency::Async<RendezvousResult<T>>(std::shared_ptr<RendezvousSession>)>;
  template <class T>
  concurrency::Async<RendezvousResult<T>> retryingOnce(Attempt_<T> attempt);
  concurrency::Async<RendezvousResult<std::chrono::milliseconds>> registerNow(
      std::vector<SignalingCandidate> candidates);
  concurrency::Async<bool> changeAsleep(bool asleep);
  concurrency::Async<RendezvousResult<std::optional<RendezvousPresence>>> lookUp(domain::DeviceID device);
  concurrency::Async<RendezvousResult<bool>> sendSignal(domain::DeviceID to, qv::Bytes body);
  concurrency::Async<bool> pushOnce(PushRequest push);
  concurrency::Async<void> replaceEndpoints(domain::RendezvousEndpoints endpoints);
  concurrency::Async<std::vector<SignalingReflectEndpoint>> reflection();
  std::vector<domain::RendezvousEntryPoint> entryPoints(const domain::RendezvousEndpoint& endpoint) const;
  void learnEntryPoints(const std::vector<SignalingEntryPoint>& advertised,
                        const domain::RendezvousEndpoint& endpoint);
  void startPump(std::shared_ptr<RendezvousSession> session);
  void install(std::shared_ptr<RendezvousSession> session, const domain::RendezvousEndpoint& endpoint,
               const domain::RendezvousEntryPoint& entryPoint, SignalingHello hello);

  domain::DeviceID device_;
  std::shared_ptr<security::DeviceIdentity> identity_;
  std::shared_ptr<SignalingTransport> transport_;
  domain::RendezvousEndpoints endpoints_;
  std::shared_ptr<RendezvousSession> session_;
  std::optional<domain::RendezvousEndpoint> current_;
  std::shared_ptr<Attempt> connecting_;
  Timing timing_;
  bool isAsleep_ = false;
  std::optional<domain::RendezvousEntryPoint> currentEntryPoint_;
  std::vector<SignalingReflectEndpoint> reflect_;
  std::map<EndpointKey, std::vector<domain::RendezvousEntryPoint>> learnedEntryPoints_;
  std::map<EndpointKey, NodeBuild> reportedBuilds_;
  std::optional<concurrency::AsyncStream<IncomingSignal>> inbound_;
  std::optional<concurrency::AsyncStream<IncomingSignal>::Continuation> inboundContinuation_;
  std::optional<concurrency::TaskHandle> pump_;
};

}  // namespace qv::rendezvous
