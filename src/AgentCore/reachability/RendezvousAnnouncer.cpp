// The forwarding loop from the rendezvous directory's changes to the sessions.
#include "AgentCore/reachability/RendezvousAnnouncer.h"

#include "AgentCore/EventBroadcasting.h"
#include "AgentCore/reachability/RendezvousDirectory.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/WireCodec.h"

namespace qv::agent {

using concurrency::Async;

RendezvousAnnouncer::RendezvousAnnouncer(concurrency::Executor executor, std::shared_ptr<RendezvousDirectory> directory,
                                         std::shared_ptr<EventBroadcasting> sessions)
    : executor_(std::move(executor)), directory_(std::move(directory)), sessions_(std::move(sessions)) {}

RendezvousAnnouncer::~RendezvousAnnouncer() { stop(); }

void RendezvousAnnouncer::start() {
  // Subscribed before the loop runs, so a list committed in between is not lost.
  auto stream = std::make_shared<concurrency::AsyncStream<domain::RendezvousEndpoints>>(directory_->changes());
  auto loop = [stream, sessions = sessions_](concurrency::CancelToken token) -> Async<void> {
    for (;;) {
      auto endpoints = co_await stream->next(token);
      if (!endpoints || token.stop_requested()) co_return;
      auto payload = wire::WireCodec().encode(wire::RendezvousEndpointsChangedEvent{std::move(*endpoints)});
      if (!payload) continue;
      co_await sessions->broadcast(std::move(*payload), wire::MessageType::rendezvousEndpointsChanged);
    }
  };
  std::lock_guard lock(mutex_);
  if (task_) task_->cancel();
  task_ = concurrency::spawn(executor_, std::move(loop));
}

void RendezvousAnnouncer::stop() {
  std::lock_guard lock(mutex_);
  if (task_) task_->cancel();
  task_.reset();
}

}  // namespace qv::agent
