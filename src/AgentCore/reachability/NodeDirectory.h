// Keeps the owner's rendezvous list in step with the publisher's node catalogue: active catalogue nodes
// are added, a node that moved is followed where its old entry stood, publisher addresses that left the
// catalogue are dropped, and entries the owner added elsewhere are never touched. Remembers the point
// each catalogue node had when it was last adopted ("node-directory.json"). Calls block on the storage:
// run them on a blocking executor. They take turns, so overlapping refreshes never interleave.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AgentCore/reachability/RendezvousDirectory.h"
#include "ServiceManifest/NodePoint.h"
#include "ServiceManifest/ServiceManifest.h"
#include "core/Record.h"

namespace qv::agent {

struct NodeDirectoryAdopted {
  manifest::NodePoint point;
  friend bool operator==(const NodeDirectoryAdopted&, const NodeDirectoryAdopted&) = default;
};
QV_RECORD(NodeDirectoryAdopted, point)

struct NodeDirectoryState {
  // By catalogue node id.
  std::map<std::string, NodeDirectoryAdopted> adopted;
  friend bool operator==(const NodeDirectoryState&, const NodeDirectoryState&) = default;
};
QV_RECORD(NodeDirectoryState, adopted)

class NodeDirectoryStorage {
 public:
  virtual ~NodeDirectoryStorage() = default;
  // The empty state when there is nothing readable.
  virtual NodeDirectoryState load() = 0;
  // False when the state could not be written.
  virtual bool save(const NodeDirectoryState& state) = 0;
};

class FileNodeDirectoryStorage final : public NodeDirectoryStorage {
 public:
  explicit FileNodeDirectoryStorage(std::filesystem::path location) : location_(std::move(location)) {}
  // A missing or damaged file reads as the empty state and stays until the next save overwrites it.
  NodeDirectoryState load() override;
  // Compact JSON, written whole and atomically.
  bool save(const NodeDirectoryState& state) override;

 private:
  std::filesystem::path location_;
};

class InMemoryNodeDirectoryStorage final : public NodeDirectoryStorage {
 public:
  explicit InMemoryNodeDirectoryStorage(NodeDirectoryState state = {}) : state_(std::move(state)) {}
  NodeDirectoryState load() override;
  bool save(const NodeDirectoryState& state) override;

 private:
  std::mutex mutex_;
  NodeDirectoryState state_;
};

class NodeDirectory {
 public:
  // A catalogue node as the servers list shows it: whether the working list holds its address.
  struct Entry {
    manifest::ManifestNode node;
    bool isAdopted = false;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // `contourNodes`: the deployment's default nodes, known to be the publisher's.
  NodeDirectory(std::shared_ptr<NodeDirectoryStorage> storage, std::shared_ptr<RendezvousDirectory> working,
                std::vector<domain::RendezvousEndpoint> contourNodes);

  std::set<manifest::NodePoint> adoptedPoints();
  // Every catalogue node in manifest order, retired ones too; empty without a manifest.
  std::vector<Entry> entries(const std::optional<manifest::ServiceManifest>& manifest);
  // True when the working list was replaced. Nothing changes without a manifest, while the catalogue is
  // suspended, or when the catalogue has no active node.
  bool refresh(const std::optional<manifest::ServiceManifest>& manifest, bool suspended);

 private:
  void loadIfNeeded(const std::unique_lock<std::mutex>&);

  std::mutex mutex_;
  std::shared_ptr<NodeDirectoryStorage> storage_;
  std::shared_ptr<RendezvousDirectory> working_;
  std::vector<domain::RendezvousEndpoint> contourNodes_;
  NodeDirectoryState state_;
  bool isLoaded_ = false;
};

}  // namespace qv::agent
