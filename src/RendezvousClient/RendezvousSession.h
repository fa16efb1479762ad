// One signalling conversation with one node over one channel: the greeting and the proof of the device
// key, requests paired with answers by transaction under a time limit, pings answered, and delivered
// signals handed on as a stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "RendezvousClient/RendezvousError.h"
#include "RendezvousClient/SignalingChannel.h"
#include "RendezvousClient/SignalingFrame.h"
#include "RendezvousClient/SignalingMessages.h"
#include "SecurityKit/DeviceKeyStore.h"
#include "core/Time.h"
#include "domain/Identifiers.h"

namespace qv::rendezvous {

// A signal a node delivered; the sender is as the node states it, not verified.
struct IncomingSignal {
  domain::DeviceID claimedSender;
  qv::Bytes body;
  friend bool operator==(const IncomingSignal&, const IncomingSignal&) = default;
};

// A node's answer about a device.
struct RendezvousPresence {
  std::vector<SignalingCandidate> candidates;
  std::chrono::milliseconds age{0};
  bool isAsleep = false;
  friend bool operator==(const RendezvousPresence&, const RendezvousPresence&) = default;
};

template <class T>
using RendezvousResult = std::expected<T, RendezvousError>;

class RendezvousSession final : public concurrency::Actor,
                                public std::enable_shared_from_this<RendezvousSession> {
 public:
  static constexpr std::chrono::seconds defaultRequestTimeout{8};
  // The most the agent buffers for one frame, whatever a node's hello says.
  static constexpr std::int64_t largestFrame = 1 << 20;

  // Open, not yet reading: the first hello() starts the reader. Without an identity it never proves.
  static std::shared_ptr<RendezvousSession> make(
      const concurrency::Executor& executor, std::shared_ptr<SignalingChannel> channel,
      domain::DeviceID device, std::shared_ptr<security::DeviceIdentity> identity,
      std::chrono::nanoseconds requestTimeout = defaultRequestTimeout);

  RendezvousSession(concurrency::Badge<RendezvousSession>, const concurrency::Executor& executor,
                    std::shared_ptr<SignalingChannel> channel, domain::DeviceID device,
                    std::shared_ptr<security::DeviceIdentity> identity,
                    std::chrono::nanoseconds requestTimeout);

  // The delivered signals; ends when the session closes. One consumer, readable without the session.
  concurrency::AsyncStream<IncomingSignal>& signals() { return *signals_; }

  concurrency::Async<bool> isOpen();
  concurrency::Async<RendezvousResult<SignalingHello>> hello();
  // The time to live the node grants. `ttl` travels as whole seconds.
  concurrency::Async<RendezvousResult<std::chrono::milliseconds>> registerPresence(
      std::vector<SignalingCandidate> candidates, std::optional<std::chrono::nanoseconds> ttl, bool asleep);
  concurrency::Async<RendezvousResult<std::optional<RendezvousPresence>>> lookup(domain::DeviceID device);
  concurrency::Async<RendezvousResult<bool>> signal(domain::DeviceID to, qv::Bytes body);
  concurrency::Async<RendezvousResult<bool>> push(PushRequest request);
  concurrency::Async<RendezvousResult<RelayReservation>> reserveRelay();
  concurrency::Async<RendezvousResult<void>> ping();
  concurrency::Async<void> close();

  // The transaction after `transaction`: 1, 2, ..., 4294967295, 1; 0 is never used.
  static std::uint32_t followingTransaction(std::uint32_t transaction);

 private:
  using Answer = RendezvousResult<SignalingFrame>;

  concurrency::Async<Answer> request(SignalingOperation operation, qv::Bytes payload);
  template <class Result, class Body>
  concurrency::Async<RendezvousResult<Result>> requestDecoded(SignalingOperation operation, const Body& body);
  concurrency::Async<RendezvousResult<SignalingHello>> greet();
  concurrency::Async<RendezvousResult<void>> prove(qv::Bytes challenge);
  concurrency::Async<void> shutDown();
  bool open() const { return !isClosed_; }

  void startReader();
  void ingest(qv::Bytes chunk);
  void handle(SignalingFrame frame);
  void failPending(const RendezvousError& error);
  void resumeWaiting(std::uint32_t transaction, Answer answer);
  void sendRequestFrame(SignalingFrame frame);
  void startTimer(std::uint32_t transaction);
  void closeLater();
  static concurrency::Async<void> readChannel(std::weak_ptr<RendezvousSession> weak,
                                              concurrency::CancelToken token);

  std::shared_ptr<SignalingChannel> channel_;
  domain::DeviceID device_;
  std::shared_ptr<security::DeviceIdentity> identity_;
  SignalingCoder coder_;
  SignalingLimits limits_ = SignalingLimits::defaults;
  std::uint32_t nextTransaction_ = 1;
  std::map<std::uint32_t, concurrency::Waiter<Answer>> pending_;
  std::optional<concurrency::TaskHandle> reader_;
  bool isClosed_ = false;
  std::optional<concurrency::AsyncStream<IncomingSignal>> signals_;
  std::optional<concurrency::AsyncStream<IncomingSignal>::Continuation> signalContinuation_;
  std::chrono::nanoseconds requestTimeout_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace qv::rendezvous
