// Brings the model's snapshots, published on the model's thread, to the user-interface thread. Only the
// newest waiting snapshot is delivered, so a burst of changes draws once.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Velmoran/model/AgentFrontEnd.h"

class QObject;

namespace qv::app {

class SnapshotFeed {
 public:
  using Listener = std::function<void(const AgentSnapshot&)>;

  // Made and used on the user-interface thread.
  explicit SnapshotFeed(std::shared_ptr<AgentFrontEnd> model);
  ~SnapshotFeed();
  SnapshotFeed(const SnapshotFeed&) = delete;
  SnapshotFeed& operator=(const SnapshotFeed&) = delete;

  AgentFrontEnd& model() const { return *model_; }
  const std::shared_ptr<AgentFrontEnd>& modelPointer() const { return model_; }
  // The newest snapshot delivered (the model's latest at construction until the first delivery).
  const AgentSnapshot& current() const { return *current_; }
  // Each delivered snapshot from now on, in the order listeners were added.
  void listen(Listener listener);

 private:
  struct Mailbox;
  void deliver();

  std::shared_ptr<AgentFrontEnd> model_;
  std::shared_ptr<const AgentSnapshot> current_;
  std::vector<Listener> listeners_;
  std::unique_ptr<QObject> receiver_;
  std::shared_ptr<Mailbox> mailbox_;
  SnapshotSubscription subscription_;
};

}  // namespace qv::app
