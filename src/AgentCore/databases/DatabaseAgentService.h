// The request service of the databases domain: lists, reads, queries and edits the SQLite files of the
// shared workspaces through the back ends' ports, and answers each request once.
#pragma once

#include <memory>
#include <optional>

#include "AgentCore/AgentService.h"
#include "AgentCore/databases/DatabaseExports.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "contracts/DatabaseContracts.h"
#include "contracts/DatabaseServicePort.h"

namespace qv::agent {

class DatabaseAgentService final : public AgentService {
 public:
  struct Parts {
    std::shared_ptr<WorkspaceRegistry> registry;
    std::shared_ptr<const PathGuard> guardian;
    std::shared_ptr<contracts::DatabaseServicePort> port;
    // Absent back ends make their message types unsupported.
    std::shared_ptr<contracts::ServerDatabasePort> servers;
    std::shared_ptr<contracts::SimulatorDatabasePort> simulators;
    std::shared_ptr<const DatabaseExports> exports;
  };

  explicit DatabaseAgentService(Parts parts) : parts_(std::move(parts)) {}

  wire::ServiceDomain domain() const override { return wire::ServiceDomain::databases; }
  domain::CapabilitySet requiredCapability(wire::MessageType type) const override;
  std::optional<domain::AgentAbility> requiredAbility(wire::MessageType type) const override;
  std::optional<domain::AgentAbility> requiredAbility(const ServiceRequest& request) const override;
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request) const override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request,
                                             const ServiceOutcome&) const override {
    return accessSubject(request);
  }

  // The wire failure of a database failure: domain "database", one detail field at most.
  static ServiceFailure failure(const domain::DatabaseError& error);
  // Devices choose their idempotency keys; the back end remembers edits under a key made per device,
  // so one device's key can never answer another's request.
  static qv::Uuid deviceKey(const domain::DeviceID& device, const qv::Uuid& key);

  // A file source as a location inside its workspace; writing also demands a writable place.
  std::expected<domain::DatabaseLocation, domain::DatabaseError> location(
      const contracts::DatabaseSourceDTO& source, bool forWriting) const;

 private:
  template <class Request, class Operation>
  concurrency::Async<ServiceOutcome> respond(const ServiceRequest& request, Operation operation);

  concurrency::Async<std::expected<contracts::DatabaseCandidatesDTO, domain::DatabaseError>> candidates(
      contracts::DatabaseCandidatesRequest request, concurrency::CancelToken cancellation);
  concurrency::Async<std::expected<contracts::DatabaseSchemaDTO, domain::DatabaseError>> schema(
      contracts::DatabaseSchemaRequest request, concurrency::CancelToken cancellation);
  concurrency::Async<std::expected<contracts::DatabasePageDTO, domain::DatabaseError>> rows(
      contracts::DatabaseRowsRequest request, concurrency::CancelToken cancellation);
  concurrency::Async<std::expected<contracts::DatabasePageDTO, domain::DatabaseError>> query(
      contracts::DatabaseQueryRequest request, concurrency::CancelToken cancellation);
  concurrency::Async<std::expected<contracts::DatabaseUpdateCellResponse, domain::DatabaseError>> updateCell(
      contracts::DatabaseUpdateCellRequest request, domain::DeviceID device);
  concurrency::Async<std::expected<contracts::DatabaseConnectionsDTO, domain::DatabaseError>> connections();
  concurrency::Async<std::expected<contracts::DatabaseChangeDTO, domain::DatabaseError>> execute(
      contracts::DatabaseExecuteRequest request, domain::DeviceID device);
  concurrency::Async<std::expected<contracts::DatabaseSimulatorStoresDTO, domain::DatabaseError>>
  simulatorStores(concurrency::CancelToken cancellation);
  concurrency::Async<std::expected<contracts::DatabaseExportResponse, domain::DatabaseError>> exportQuery(
      contracts::DatabaseExportRequest request, concurrency::CancelToken cancellation);
  // Whether the owner lets files of the workspace leave for a device.
  bool allowsExport(const domain::WorkspaceID& workspace) const;

  // Whether the device may be told the schema is editable: the place resolves for writing and the
  // agent's user may write the file.
  bool isEditable(const domain::DatabaseLocation& location, const contracts::DatabaseSourceDTO& source) const;
  std::expected<domain::DatabaseLocation, domain::DatabaseError> rootLocation(
      const PathGuard::Root& root) const;

  Parts parts_;
};

}  // namespace qv::agent
