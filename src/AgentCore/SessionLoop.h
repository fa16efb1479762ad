// One channel's session: frames in arrival order through the gates, pings and cancels at once, requests
// one after another through the intake checks to the service registry, and their answers, streams and
// delivery probes back to the device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "AgentCore/DeliveryPacer.h"
#include "AgentCore/ServiceRegistry.h"
#include "AgentCore/SessionState.h"
#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/TaskHandle.h"
#include "TransportKit/DeliveryWindow.h"
#include "TransportKit/LinkVocabulary.h"
#include "WireProtocol/IdempotencyGuard.h"

namespace qv::agent {

// One gate of a session: offered every incoming frame before the loop handles it; true when it consumed
// the frame (answering on the channel itself if it wants). The frame is lent for the call: payloads run to
// megabytes, and a copy for every gate would multiply what a session holds.
class FramePreprocessing {
 public:
  virtual ~FramePreprocessing() = default;
  virtual concurrency::Async<bool> process(const wire::Frame& frame, std::shared_ptr<transport::Channel> channel) = 0;
};

// The transport's delivery window as the pacer reads it.
class TransportPacingWindow final : public PacingWindow {
 public:
  explicit TransportPacingWindow(transport::DeliveryWindow::Configuration configuration) : window_(configuration) {}
  static std::unique_ptr<PacingWindow> forSessions() {
    return std::make_unique<TransportPacingWindow>(transport::DeliveryWindow::Configuration::pacer());
  }

  std::int64_t windowBytes() const override { return window_.windowBytes(); }
  std::int64_t outstandingBytes() const override { return window_.outstandingBytes(); }
  std::int64_t roomBytes() const override { return window_.roomBytes(); }
  bool isStartup() const override { return window_.isStartup(); }
  bool hasRoom(std::int64_t bytes) const override { return window_.hasRoom(bytes); }
  void noteSent(std::int64_t bytes, Instant at) override { window_.noteSent(bytes, at); }
  bool isProbeDue() const override { return window_.isProbeDue(); }
  void noteProbe(std::uint64_t id, Instant at) override { window_.noteProbe(id, at); }
  bool confirm(std::uint64_t id, Instant at) override { return window_.confirm(id, at); }
  std::int64_t probesInFlight() const override { return static_cast<std::int64_t>(window_.probesInFlight()); }

 private:
  transport::DeliveryWindow window_;
};

class SessionLoop final : public concurrency::Actor, public std::enable_shared_from_this<SessionLoop> {
 public:
  // Frames waiting or in progress; beyond it nothing more is read until the queue has drained.
  static constexpr std::int64_t queueLimit = 64;
  static constexpr std::int64_t payloadLimit = 4194304;
  // Streams running at once: the agent's stream window. One more is refused before it starts.
  static constexpr std::int64_t streamLimit = 64;
  // What a stream may have handed on and not yet seen leave, in frames and in payload bytes: its task
  // takes the next item meanwhile, and a peer that stops reading still holds it back at this much.
  static constexpr std::int64_t streamFramesInFlight = 64;
  static constexpr std::int64_t streamBytesInFlight = 1024 * 1024;

  static std::shared_ptr<SessionLoop> make(const concurrency::Executor& executor,
                                           std::shared_ptr<transport::Channel> channel,
                                           std::shared_ptr<ServiceRegistry> registry, SessionContext context,
                                           std::shared_ptr<wire::IdempotencyGuard> idempotency,
                                           std::vector<std::shared_ptr<FramePreprocessing>> preprocessors,
                                           std::shared_ptr<SessionCapabilities> capabilities,
                                           std::shared_ptr<SessionGreeting> greeting,
                                           std::unique_ptr<PacingWindow> window = TransportPacingWindow::forSessions());
  SessionLoop(concurrency::Badge<SessionLoop>, const concurrency::Executor& executor,
              std::shared_ptr<transport::Channel> channel, std::shared_ptr<ServiceRegistry> registry,
              SessionContext context, std::shared_ptr<wire::IdempotencyGuard> idempotency,
              std::vector<std::shared_ptr<FramePreprocessing>> preprocessors,
              std::shared_ptr<SessionCapabilities> capabilities, std::shared_ptr<SessionGreeting> greeting,
              std::shared_ptr<DeliveryPacer> delivery);
  ~SessionLoop();

  // Reads until the channel's frames end; a second call while it runs returns at once.
  concurrency::Async<void> run();
  concurrency::Async<std::int64_t> queued();
  concurrency::Async<std::int64_t> activeStreamCount();
  // Cancels kept for requests still waiting in the queue.
  concurrency::Async<std::int64_t> rememberedCancelCount();
  // Frames the stream running under this id has handed on and not yet seen leave (0 when none runs).
  concurrency::Async<std::int64_t> heldStreamFrames(std::uint64_t requestID);

 private:
  concurrency::Async<void> runOnStrand();
  std::int64_t queuedOnStrand() const { return queued_; }
  std::int64_t activeStreamCountOnStrand() const { return static_cast<std::int64_t>(activeStreams_.size()); }
  void enqueue(wire::Frame frame, std::shared_ptr<transport::FrameCharge> charge);
  void frameDone(std::optional<std::uint64_t> requestID);
  std::int64_t rememberedCancelCountOnStrand() const { return static_cast<std::int64_t>(cancelledWhileQueued_.size()); }
  std::int64_t heldStreamFramesOnStrand(std::uint64_t requestID) const;
  concurrency::Async<void> handleFrame(wire::Frame frame);
  concurrency::Async<void> handleRequest(wire::Frame frame);
  concurrency::Async<void> answer(ServiceOutcome outcome, std::uint64_t requestID, wire::MessageType type);
  concurrency::Async<void> sendAndReport(wire::Frame frame);
  concurrency::Async<void> sendFailure(ServiceFailure failure, std::uint64_t requestID);
  // A response or failure: behind the frames of a stream under its id that are still on their way
  // (those of a running stream, or the last ones of a cancelled or refused one), else at once.
  concurrency::Async<void> sendAnswer(wire::Frame frame);
  concurrency::Async<void> handlePing(wire::Frame frame);
  void startStream(ServiceItemStream items, std::uint64_t requestID, wire::MessageType type);
  // A stream's frames on their way out, in order; one sender at a time takes the waiting frames. It
  // keeps its own lock, so handing a frame on costs the stream task no trip through the loop.
  class Outbox;
  // One sender's turn at an outbox, carried by the sender's coroutine: lost with it before the turn
  // ended, it abandons the outbox, so nobody waits for a sender that will never come.
  class SenderTurn;
  // Queues a stream's frame and returns once the stream's window has room again; false when nothing
  // more goes out for the stream (an item too large to send ended it, or its sender was lost).
  static concurrency::Async<bool> queueStreamFrame(std::shared_ptr<SessionLoop> self,
                                                   std::shared_ptr<Outbox> outbox, wire::Frame frame,
                                                   concurrency::CancelToken token);
  // An item too large to send: its refusal takes its place and ends the stream.
  void refuseStreamItem(std::shared_ptr<Outbox> outbox, wire::Frame frame);
  // Returns once every frame queued so far was handed to the channel (or dropped with a lost sender).
  static concurrency::Async<void> streamFramesSent(std::shared_ptr<Outbox> outbox);
  // Returns once the stream's window has room again, its sender has nothing left to send, or the
  // session ended.
  static concurrency::Async<void> roomIn(std::shared_ptr<Outbox> outbox, concurrency::CancelToken sessionEnded);
  static void startSender(std::shared_ptr<SessionLoop> self, std::shared_ptr<Outbox> outbox, std::uint64_t turn);
  static concurrency::Async<void> drainOutbox(std::shared_ptr<SessionLoop> self, SenderTurn turn);
  // The error frame that stands for an answer too large for a frame, remembered for repeats.
  std::optional<wire::Frame> refusalOfOversized(const wire::Frame& frame);
  concurrency::Async<void> cancelStream(std::uint64_t requestID);
  // A stream no longer counted whose last frames may still be on their way.
  void keepEnding(std::uint64_t requestID, std::weak_ptr<Outbox> outbox);
  void finishStream(std::uint64_t requestID, std::uint64_t serial);
  void cancelAllStreams();

  std::shared_ptr<transport::Channel> channel_;
  std::shared_ptr<ServiceRegistry> registry_;
  SessionContext context_;
  std::shared_ptr<wire::IdempotencyGuard> idempotency_;
  std::vector<std::shared_ptr<FramePreprocessing>> preprocessors_;
  std::shared_ptr<SessionCapabilities> capabilities_;
  std::shared_ptr<SessionGreeting> greeting_;
  struct ActiveStream {
    concurrency::TaskHandle task;
    std::uint64_t serial = 0;
    // Held by the stream's task and its sender, not by the loop: a cancel's end joins the stream's
    // frames while the outbox lives, and goes out directly once the task ended.
    std::weak_ptr<Outbox> outbox;
  };
  std::map<std::uint64_t, ActiveStream> activeStreams_;
  // Outboxes of cancelled or refused streams, which no longer count but may still be sending: an
  // answer under one of their ids goes behind what is left. Gone outboxes are swept out as one is added.
  std::map<std::uint64_t, std::weak_ptr<Outbox>> endingOutboxes_;
  std::uint64_t streamSerial_ = 0;
  bool isRunning_ = false;
  std::shared_ptr<DeliveryPacer> delivery_;
  std::optional<concurrency::TaskHandle> queue_;
  // Stopped when the session ends; every request's cancellation token comes from it.
  concurrency::CancelSource ended_;
  std::int64_t queued_ = 0;
  std::set<std::uint64_t> cancelledWhileQueued_;
  // The ids of the requests in the queue, each with its count (a device may reuse an id).
  std::map<std::uint64_t, std::int64_t> queuedRequests_;
};

}  // namespace qv::agent
