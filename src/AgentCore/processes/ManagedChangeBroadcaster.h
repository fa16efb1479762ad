// Hands every managed-process change to each live subscriber, from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "contracts/ProcessServicePort.h"
#include "core/Uuid.h"

namespace qv::agent {

class ManagedChangeBroadcaster final : public std::enable_shared_from_this<ManagedChangeBroadcaster> {
 public:
  using ChangeStream = contracts::ProcessServicePort::ChangeStream;

  // A new stream of the changes sent from now on; ending it unsubscribes it.
  ChangeStream subscribe();
  // Yielded outside the lock, so a slow reader never holds a sender back.
  void send(const contracts::ManagedProcessChange& change);
  std::int64_t subscriberCount() const;

 private:
  void unsubscribe(const Uuid& key);

  mutable std::mutex mutex_;
  std::map<Uuid, ChangeStream::Continuation> subscribers_;
};

}  // namespace qv::agent
