// Dispatch, source resolution and the operations of the databases domain.
#include "AgentCore/databases/DatabaseAgentService.h"

#include <unistd.h>

#include <algorithm>

#include "DatabaseService/DatabaseCSV.h"
#include "Diagnostics/LogSubsystem.h"
#include "SecurityKit/Crypto.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/DatabaseContractsCatalog.h"
#include "contracts/DatabaseContractsErrors.h"
#include "contracts/DatabaseContractsLimits.h"
#include "contracts/DatabaseContractsResults.h"
#include "contracts/DatabaseContractsRows.h"
#include "contracts/DatabaseContractsSchema.h"
#include "core/Variant.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;
using contracts::DatabaseSourceDTO;
using domain::DatabaseError;
namespace ErrorCase = domain::DatabaseErrorCase;
namespace SourceCase = contracts::DatabaseSourceDTOCase;
using wire::MessageType;

template <class T>
using DatabaseOutcome = std::expected<T, DatabaseError>;

namespace {

const platform::Logger& databaseLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::databases));
  return logger;
}

}  // namespace

ServiceFailure DatabaseAgentService::failure(const DatabaseError& error) {
  auto payload = contracts::databaseErrorPayload(error);
  return ServiceFailure{std::move(payload.code), std::move(payload.domain), payload.retryable,
                        std::move(payload.details)};
}

qv::Uuid DatabaseAgentService::deviceKey(const domain::DeviceID& device, const qv::Uuid& key) {
  std::string material = device.rawValue;
  material.push_back('\0');
  material.append(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
  const auto digest = security::crypto::sha256(security::crypto::viewOf(material));
  qv::Uuid derived;
  std::copy_n(digest.begin(), derived.bytes.size(), derived.bytes.begin());
  return derived;
}

template <class Request, class Operation>
Async<ServiceOutcome> DatabaseAgentService::respond(const ServiceRequest& request, Operation operation) {
  auto decoded = wire::WireCodec().decode<Request>(request.payload.span());
  if (!decoded) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto answered = co_await operation(std::move(*decoded));
  if (!answered) {
    if (const auto* unreadable = std::get_if<ErrorCase::unreadable>(&answered.error())) {
      databaseLog().error("a database could not be read: %{public}d",
                          {platform::publicValue(std::to_string(unreadable->code))});
    }
    co_return failureOutcome(failure(answered.error()));
  }
  auto payload = wire::WireCodec().encode(*answered);
  if (!payload) co_return failureOutcome(ServiceFailure::internalError);
  co_return responseOutcome(std::move(*payload));
}

Async<ServiceOutcome> DatabaseAgentService::handle(ServiceRequest request) {
  const auto type = request.messageType;
  // Reads stop once the request's session has ended.
  const auto token = request.cancellation;
  if (type == MessageType::listDatabases) {
    auto operation = [this, token](contracts::DatabaseCandidatesRequest decoded) {
      return candidates(std::move(decoded), token);
    };
    co_return co_await respond<contracts::DatabaseCandidatesRequest>(request, std::move(operation));
  }
  if (type == MessageType::databaseTables) {
    auto operation = [this, token](contracts::DatabaseSchemaRequest decoded) {
      return schema(std::move(decoded), token);
    };
    co_return co_await respond<contracts::DatabaseSchemaRequest>(request, std::move(operation));
  }
  if (type == MessageType::readDatabaseTable) {
    auto operation = [this, token](contracts::DatabaseRowsRequest decoded) { return rows(std::move(decoded), token); };
    co_return co_await respond<contracts::DatabaseRowsRequest>(request, std::move(operation));
  }
  if (type == MessageType::runDatabaseQuery) {
    auto operation = [this, token](contracts::DatabaseQueryRequest decoded) {
      return query(std::move(decoded), token);
    };
    co_return co_await respond<contracts::DatabaseQueryRequest>(request, std::move(operation));
  }
  if (type == MessageType::listDatabaseConnections && parts_.servers) {
    auto operation = [this](contracts::EmptyRequest) { return connections(); };
    co_return co_await respond<contracts::EmptyRequest>(request, std::move(operation));
  }
  if (type == MessageType::listSimulatorDatabases && parts_.simulators) {
    auto operation = [this, token](contracts::EmptyRequest) { return simulatorStores(token); };
    co_return co_await respond<contracts::EmptyRequest>(request, std::move(operation));
  }
  if (type == MessageType::editDatabaseValue) {
    auto operation = [this, device = request.session.device](contracts::DatabaseUpdateCellRequest decoded) {
      return updateCell(std::move(decoded), device);
    };
    co_return co_await respond<contracts::DatabaseUpdateCellRequest>(request, std::move(operation));
  }
  if (type == MessageType::databaseChanged && parts_.servers) {
    auto operation = [this, device = request.session.device](contracts::DatabaseExecuteRequest decoded) {
      return execute(std::move(decoded), device);
    };
    co_return co_await respond<contracts::DatabaseExecuteRequest>(request, std::move(operation));
  }
  if (type == MessageType::exportDatabaseQuery && parts_.exports) {
    auto operation = [this, token](contracts::DatabaseExportRequest decoded) {
      return exportQuery(std::move(decoded), token);
    };
    co_return co_await respond<contracts::DatabaseExportRequest>(request, std::move(operation));
  }
  // A type whose back end is absent, or of another domain, is unsupported.
  co_return ServiceOutcomeCase::unsupported{};
}

std::expected<domain::DatabaseLocation, DatabaseError> DatabaseAgentService::location(
    const DatabaseSourceDTO& source, bool forWriting) const {
  const auto* file = std::get_if<SourceCase::file>(&source);
  if (file == nullptr) return std::unexpected(ErrorCase::unsupportedSource{});
  auto root = parts_.registry->root(domain::WorkspaceID(file->source.workspace));
  if (!root) return std::unexpected(ErrorCase::workspaceUnavailable{});
  auto resolved = parts_.guardian->resolve(domain::joinedComponents(file->source.path), *root, forWriting);
  if (!resolved) return std::unexpected(contracts::databaseError(resolved.error()));
  auto url = root->location(*resolved);
  return domain::DatabaseLocation{std::move(*resolved), std::move(url)};
}

std::expected<domain::DatabaseLocation, DatabaseError> DatabaseAgentService::rootLocation(
    const PathGuard::Root& root) const {
  auto resolved = parts_.guardian->resolve("", root, false);
  if (!resolved) return std::unexpected(contracts::databaseError(resolved.error()));
  auto url = root.location(*resolved);
  return domain::DatabaseLocation{std::move(*resolved), std::move(url)};
}

bool DatabaseAgentService::isEditable(const domain::DatabaseLocation& location,
                                      const DatabaseSourceDTO& source) const {
  if (!this->location(source, true)) return false;
  return ::access(location.fileURL.c_str(), W_OK) == 0;
}

Async<DatabaseOutcome<contracts::DatabaseCandidatesDTO>> DatabaseAgentService::candidates(
    contracts::DatabaseCandidatesRequest request, concurrency::CancelToken cancellation) {
  std::vector<domain::WorkspaceID> visited;
  if (request.workspace) {
    visited.emplace_back(*request.workspace);
  } else {
    for (const auto& workspace : parts_.registry->workspaces()) visited.push_back(workspace.id);
  }
  domain::DatabaseCandidates gathered;
  for (const auto& workspace : visited) {
    auto root = parts_.registry->root(workspace);
    if (!root) {
      if (request.workspace) co_return std::unexpected(ErrorCase::workspaceUnavailable{});
      continue;
    }
    auto location = rootLocation(*root);
    if (!location) continue;
    auto found = co_await parts_.port->candidates(std::move(*location), cancellation);
    if (!found) co_return std::unexpected(found.error());
    gathered.databases.insert(gathered.databases.end(), found->databases.begin(), found->databases.end());
    gathered.truncated = gathered.truncated || found->truncated;
  }
  std::stable_sort(gathered.databases.begin(), gathered.databases.end(),
                   [](const auto& a, const auto& b) { return a.modifiedAt > b.modifiedAt; });
  constexpr auto limit = static_cast<std::size_t>(contracts::DatabaseLimits::candidatesPerRequest);
  if (gathered.databases.size() > limit) {
    gathered.databases.resize(limit);
    gathered.truncated = true;
  }
  co_return contracts::toDTO(gathered);
}

Async<DatabaseOutcome<contracts::DatabaseSchemaDTO>> DatabaseAgentService::schema(
    contracts::DatabaseSchemaRequest request, concurrency::CancelToken cancellation) {
  if (const auto* store = std::get_if<SourceCase::simulator>(&request.source)) {
    if (!parts_.simulators) co_return std::unexpected(ErrorCase::unsupportedSource{});
    QV_CO_TRY(auto schema, co_await parts_.simulators->schema(contracts::toDomain(store->source), cancellation));
    co_return contracts::toDTO(schema);
  }
  if (const auto* connection = std::get_if<SourceCase::connection>(&request.source)) {
    if (!parts_.servers) co_return std::unexpected(ErrorCase::unsupportedSource{});
    QV_CO_TRY(auto schema,
              co_await parts_.servers->schema(domain::DatabaseConnectionID(connection->source.id)));
    co_return contracts::toDTO(schema);
  }
  QV_CO_TRY(auto place, location(request.source, false));
  QV_CO_TRY(auto schema, co_await parts_.port->schema(place, cancellation));
  const bool editable =
      schema.readMode == domain::DatabaseReadMode::live && isEditable(place, request.source);
  co_return contracts::toDTO(schema.with(editable));
}

Async<DatabaseOutcome<contracts::DatabasePageDTO>> DatabaseAgentService::rows(
    contracts::DatabaseRowsRequest request, concurrency::CancelToken cancellation) {
  auto query = contracts::toDomain(request);
  if (const auto* store = std::get_if<SourceCase::simulator>(&request.source)) {
    if (!parts_.simulators) co_return std::unexpected(ErrorCase::unsupportedSource{});
    QV_CO_TRY(auto page,
              co_await parts_.simulators->rows(contracts::toDomain(store->source), std::move(query), cancellation));
    co_return contracts::toDTO(page);
  }
  if (const auto* connection = std::get_if<SourceCase::connection>(&request.source)) {
    if (!parts_.servers) co_return std::unexpected(ErrorCase::unsupportedSource{});
    QV_CO_TRY(auto page, co_await parts_.servers->rows(domain::DatabaseConnectionID(connection->source.id),
                                                       std::move(query)));
    co_return contracts::toDTO(page);
  }
  QV_CO_TRY(auto place, location(request.source, false));
  QV_CO_TRY(auto page, co_await parts_.port->rows(std::move(place), std::move(query), cancellation));
  co_return contracts::toDTO(page);
}

Async<DatabaseOutcome<contracts::DatabasePageDTO>> DatabaseAgentService::query(
    contracts::DatabaseQueryRequest request, concurrency::CancelToken cancellation) {
  const std::int64_t offset = request.offset.value_or(0);
  if (const auto* store = std::get_if<SourceCase::simulator>(&request.source)) {
    if (!parts_.simulators) co_return std::unexpected(ErrorCase::unsupportedSource{});
    QV_CO_TRY(auto page,
              co_await parts_.simulators->query(std::move(request.sql), contracts::toDomain(store->source),
                                                request.limit, offset, cancellation));
    co_return contracts::toDTO(page);
  }
  if (const auto* connection = std::get_if<SourceCase::connection>(&request.source)) {
    if (!parts_.servers) co_return std::unexpected(ErrorCase::unsupportedSource{});
    QV_CO_TRY(auto page, co_await parts_.servers->query(std::move(request.sql),
                                                        domain::DatabaseConnectionID(connection->source.id),
                                                        request.limit, offset));
    co_return contracts::toDTO(page);
  }
  QV_CO_TRY(auto place, location(request.source, false));
  QV_CO_TRY(auto page,
            co_await parts_.port->query(std::move(request.sql), std::move(place), request.limit, offset,
                                        cancellation));
  co_return contracts::toDTO(page);
}

Async<DatabaseOutcome<contracts::DatabaseUpdateCellResponse>> DatabaseAgentService::updateCell(
    contracts::DatabaseUpdateCellRequest request, domain::DeviceID device) {
  auto update = contracts::toDomain(request);
  if (!update) co_return std::unexpected(ErrorCase::editRejected{domain::DatabaseEditRejection::keyMismatch});
  QV_CO_TRY(auto place, location(request.source, true));
  const auto key = deviceKey(device, request.idempotencyKey);
  QV_CO_TRY(auto value, co_await parts_.port->updateCell(std::move(*update), std::move(place), key));
  co_return contracts::updateCellResponse(value);
}

Async<DatabaseOutcome<contracts::DatabaseConnectionsDTO>> DatabaseAgentService::connections() {
  auto summaries = co_await parts_.servers->connections();
  contracts::DatabaseConnectionsDTO answer;
  for (const auto& summary : summaries) answer.connections.push_back(contracts::toDTO(summary));
  co_return answer;
}

Async<DatabaseOutcome<contracts::DatabaseChangeDTO>> DatabaseAgentService::execute(
    contracts::DatabaseExecuteRequest request, domain::DeviceID device) {
  const auto* connection = std::get_if<SourceCase::connection>(&request.source);
  if (connection == nullptr) co_return std::unexpected(ErrorCase::unsupportedSource{});
  QV_CO_TRY(auto change, co_await parts_.servers->execute(std::move(request.sql),
                                                          domain::DatabaseConnectionID(connection->source.id),
                                                          deviceKey(device, request.idempotencyKey)));
  co_return contracts::toDTO(change);
}

Async<DatabaseOutcome<contracts::DatabaseSimulatorStoresDTO>> DatabaseAgentService::simulatorStores(
    concurrency::CancelToken cancellation) {
  QV_CO_TRY(auto stores, co_await parts_.simulators->stores(cancellation));
  co_return contracts::toDTO(stores);
}

bool DatabaseAgentService::allowsExport(const domain::WorkspaceID& workspace) const {
  for (const auto& listed : parts_.registry->workspaces()) {
    if (listed.id == workspace) return listed.allowsExport;
  }
  return false;
}

namespace {

// The last path component without its extension; "query" for an empty path.
std::string baseNameOf(const std::vector<std::string>& path) {
  if (path.empty()) return "query";
  const std::filesystem::path last(path.back());
  return last.has_extension() ? last.stem().string() : last.string();
}

}  // namespace

Async<DatabaseOutcome<contracts::DatabaseExportResponse>> DatabaseAgentService::exportQuery(
    contracts::DatabaseExportRequest request, concurrency::CancelToken cancellation) {
  domain::DatabasePage page;
  std::string baseName = "query";
  if (const auto* file = std::get_if<SourceCase::file>(&request.source)) {
    if (request.destination == contracts::DatabaseExportDestination::device &&
        !allowsExport(domain::WorkspaceID(file->source.workspace))) {
      co_return std::unexpected(ErrorCase::exportNotAllowed{});
    }
    QV_CO_TRY(auto place, location(request.source, false));
    QV_CO_TRY(auto read, co_await parts_.port->export_(std::move(request.sql), std::move(place), cancellation));
    page = std::move(read);
    baseName = baseNameOf(file->source.path);
  } else if (const auto* connection = std::get_if<SourceCase::connection>(&request.source)) {
    if (!parts_.servers) co_return std::unexpected(ErrorCase::unsupportedSource{});
    const domain::DatabaseConnectionID id(connection->source.id);
    QV_CO_TRY(auto read, co_await parts_.servers->export_(std::move(request.sql), id));
    page = std::move(read);
    baseName = parts_.servers->journalName(id).value_or("query");
  } else if (const auto* store = std::get_if<SourceCase::simulator>(&request.source)) {
    if (!parts_.simulators) co_return std::unexpected(ErrorCase::unsupportedSource{});
    QV_CO_TRY(auto read, co_await parts_.simulators->export_(std::move(request.sql),
                                                             contracts::toDomain(store->source), cancellation));
    page = std::move(read);
    baseName = baseNameOf(store->source.path);
  } else {
    co_return std::unexpected(ErrorCase::unsupportedSource{});
  }
  auto csv = databases::DatabaseCSV::render(page.columns, page.rows);
  co_return co_await parts_.exports->save(std::move(csv), page, std::move(baseName), request.destination);
}

}  // namespace qv::agent
