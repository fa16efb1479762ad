// The wire error payload that every failed request is answered with, and the empty request payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/ContractCoding.h"
#include "contracts/DatabaseContracts.h"
#include "contracts/FileContracts.h"
#include "core/CoderFwd.h"
#include "core/Record.h"

namespace qv::contracts {

// Optional context of a wire error; an area fills only the fields that explain its failure.
struct ServiceErrorDetails {
  std::optional<FileRevisionDTO> currentRevision;
  std::optional<std::int64_t> limit;
  std::optional<std::int32_t> exitCode;
  std::optional<std::int64_t> changeCount;
  // Each path as its components inside the workspace.
  std::optional<std::vector<std::vector<std::string>>> conflictedPaths;
  std::optional<std::string> remote;
  std::optional<std::string> rejection;
  std::optional<std::string> operationState;
  std::optional<std::string> reference;
  std::optional<std::vector<std::string>> missingPath;
  std::optional<std::string> launchFailure;
  std::optional<std::int32_t> systemCode;
  // The name of the owner's switch that is off on the Mac.
  std::optional<std::string> ability;
  std::optional<std::string> databaseMessage;
  std::optional<DatabaseValueDTO> currentValue;

  // Details naming only the switched-off ability.
  static ServiceErrorDetails forAbility(std::string ability);
  // Details carrying only a limit.
  static ServiceErrorDetails forLimit(std::int64_t limit);

  friend bool operator==(const ServiceErrorDetails&, const ServiceErrorDetails&) = default;
};
QV_RECORD(ServiceErrorDetails, currentRevision, limit, exitCode, changeCount, conflictedPaths, remote,
          rejection, operationState, reference, missingPath, launchFailure, systemCode, ability,
          databaseMessage, currentValue)

// The only form in which a failure crosses the link. Nothing is checked: an empty code or domain is
// carried as it is.
struct ServiceErrorPayload {
  // Upper-case words joined by underscores, such as "UNSUPPORTED_OPERATION".
  std::string code;
  // The area that raised it, such as "protocol" or "terminal".
  std::string domain;
  bool retryable = false;
  std::optional<ServiceErrorDetails> details;

  friend bool operator==(const ServiceErrorPayload&, const ServiceErrorPayload&) = default;
};
QV_RECORD(ServiceErrorPayload, code, domain, retryable, details)

// One row of an area's error table: the wire code of a failure case and whether a retry may help. An
// area keeps one such table in the order of its failure union, so that case, code and retry flag are
// written down once.
struct WireErrorRow {
  std::string_view code;
  bool retryable = false;
};

// The payload of one row, without details.
ServiceErrorPayload wireErrorPayload(std::string_view domain, const WireErrorRow& row);

// The payload of requests that carry no arguments: written as {}, read from any payload.
struct EmptyRequest {
  friend bool operator==(const EmptyRequest&, const EmptyRequest&) = default;
};
QV_CONTRACT_ANY_PAYLOAD(EmptyRequest)

}  // namespace qv::contracts

template <>
struct std::hash<qv::contracts::ServiceErrorDetails> {
  std::size_t operator()(const qv::contracts::ServiceErrorDetails& details) const noexcept;
};

template <>
struct std::hash<qv::contracts::ServiceErrorPayload> {
  std::size_t operator()(const qv::contracts::ServiceErrorPayload& payload) const noexcept;
};

QV_CODED_ELSEWHERE(qv::contracts, ServiceErrorDetails, ServiceErrorPayload)
