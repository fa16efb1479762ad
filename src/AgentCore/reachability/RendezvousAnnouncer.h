// Tells every live session about each committed change of the owner's rendezvous list, in commit order,
// so connected devices keep reaching this computer from outside.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "Concurrency/Async.h"
#include "Concurrency/TaskHandle.h"

namespace qv::agent {

class EventBroadcasting;
class RendezvousDirectory;

class RendezvousAnnouncer {
 public:
  RendezvousAnnouncer(concurrency::Executor executor, std::shared_ptr<RendezvousDirectory> directory,
                      std::shared_ptr<EventBroadcasting> sessions);
  ~RendezvousAnnouncer();
  RendezvousAnnouncer(const RendezvousAnnouncer&) = delete;
  RendezvousAnnouncer& operator=(const RendezvousAnnouncer&) = delete;

  // Subscribes afresh (ending an earlier loop) and broadcasts every list committed from now on; the list
  // stored now is not announced.
  void start();
  // Lists not yet broadcast are dropped; a broadcast under way completes.
  void stop();

 private:
  concurrency::Executor executor_;
  std::shared_ptr<RendezvousDirectory> directory_;
  std::shared_ptr<EventBroadcasting> sessions_;
  std::mutex mutex_;
  std::optional<concurrency::TaskHandle> task_;  // under mutex_
};

}  // namespace qv::agent
