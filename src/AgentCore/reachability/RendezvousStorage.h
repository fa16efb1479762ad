// Where the owner's rendezvous list is kept: "rendezvous.json" in the data folder, with the deployment's
// default nodes until a list was saved, or memory alone. Calls on the file block: run them on a
// blocking executor.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "domain/RendezvousEndpoint.h"

namespace qv::agent {

struct RendezvousStorageFailure {
  // The step that failed: "folder", "encode" or "write".
  std::string step;
  friend bool operator==(const RendezvousStorageFailure&, const RendezvousStorageFailure&) = default;
};

class RendezvousStorage {
 public:
  virtual ~RendezvousStorage() = default;
  // Never fails.
  virtual domain::RendezvousEndpoints load() = 0;
  virtual std::expected<void, RendezvousStorageFailure> save(const domain::RendezvousEndpoints& endpoints) = 0;
};

class FileRendezvousStorage final : public RendezvousStorage {
 public:
  FileRendezvousStorage(std::filesystem::path location, domain::RendezvousEndpoints firstLaunch)
      : location_(std::move(location)), firstLaunch_(std::move(firstLaunch)) {}

  // No file: the first-launch list. A file that does not decode is set aside as ".damaged" (".damaged.2",
  // ... when that name is taken, so no earlier one is replaced) and the list is empty. Otherwise the
  // valid entries, in file order.
  domain::RendezvousEndpoints load() override;
  // Pretty-printed with sorted keys, written whole and atomically.
  std::expected<void, RendezvousStorageFailure> save(const domain::RendezvousEndpoints& endpoints) override;

 private:
  std::filesystem::path location_;
  domain::RendezvousEndpoints firstLaunch_;
};

class InMemoryRendezvousStorage final : public RendezvousStorage {
 public:
  explicit InMemoryRendezvousStorage(domain::RendezvousEndpoints endpoints = {}) : endpoints_(std::move(endpoints)) {}
  domain::RendezvousEndpoints load() override;
  std::expected<void, RendezvousStorageFailure> save(const domain::RendezvousEndpoints& endpoints) override;

 private:
  std::mutex mutex_;
  domain::RendezvousEndpoints endpoints_;
};

}  // namespace qv::agent
