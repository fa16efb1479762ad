// The file area's wire errors, the device's disposition reports, and the device-side file error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "contracts/ContractCoding.h"
#include "contracts/FileContracts.h"
#include "contracts/ServiceErrorPayload.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "core/Variant.h"
#include "domain/FileServiceError.h"
#include "domain/ResourceFile.h"

namespace qv::contracts {

// The wire codes of the file area. Paths, workspaces and system error numbers inside a failure never travel.
struct FileErrorCode {
  FileErrorCode() = delete;

  static constexpr std::string_view domain = "file";
  static constexpr std::string_view notFound = "NOT_FOUND";
  static constexpr std::string_view permissionDenied = "PERMISSION_DENIED";
  static constexpr std::string_view outsideWorkspace = "OUTSIDE_WORKSPACE";
  static constexpr std::string_view readOnlyWorkspace = "READ_ONLY_WORKSPACE";
  static constexpr std::string_view workspaceUnavailable = "WORKSPACE_UNAVAILABLE";
  static constexpr std::string_view revisionMismatch = "REVISION_MISMATCH";
  static constexpr std::string_view tooLarge = "TOO_LARGE";
  static constexpr std::string_view notTextual = "NOT_TEXTUAL";
  static constexpr std::string_view alreadyExists = "ALREADY_EXISTS";
  static constexpr std::string_view directoryNotEmpty = "DIRECTORY_NOT_EMPTY";
  static constexpr std::string_view insufficientSpace = "INSUFFICIENT_SPACE";
  static constexpr std::string_view notAnArchive = "NOT_AN_ARCHIVE";
  static constexpr std::string_view archiveEncrypted = "ARCHIVE_ENCRYPTED";
  static constexpr std::string_view archiveDamaged = "ARCHIVE_DAMAGED";
  static constexpr std::string_view ioFailure = "IO_FAILURE";

  // One row per case of domain::FileServiceError, in its order; only an I/O failure may pass on retry.
  static constexpr std::array<WireErrorRow, 15> table{{
      {notFound},
      {permissionDenied},
      {outsideWorkspace},
      {readOnlyWorkspace},
      {workspaceUnavailable},
      {revisionMismatch},
      {tooLarge},
      {notTextual},
      {alreadyExists},
      {directoryNotEmpty},
      {insufficientSpace},
      {notAnArchive},
      {archiveEncrypted},
      {archiveDamaged},
      {ioFailure, true},
  }};
};
static_assert(FileErrorCode::table.size() == std::variant_size_v<domain::FileServiceError>);

// The wire error of a file failure: domain "file", only IO_FAILURE retryable, details only for
// REVISION_MISMATCH (the current revision) and TOO_LARGE (the limit).
ServiceErrorPayload fileErrorPayload(const domain::FileServiceError& failure);

// What the device did with its own copy of a workspace file; the agent only journals it.
struct FileDispositionRequest {
  QV_NESTED_ENUM(Kind, saved, shared, removed, removedAll)

  qv::Uuid workspace;
  std::optional<std::string> path;
  Kind kind = Kind::saved;
  qv::Timestamp occurredAt{};
  // With removedAll: how many copies were removed.
  std::optional<std::int64_t> count;
  // With saved and shared: where the copy went, as the device names it.
  std::optional<std::string> destination;
  friend bool operator==(const FileDispositionRequest&, const FileDispositionRequest&) = default;
};
QV_RECORD(FileDispositionRequest, workspace, path, kind, occurredAt, count, destination)

// Written as "{}"; any payload reads as it.
struct FileDispositionResponse {
  friend bool operator==(const FileDispositionResponse&, const FileDispositionResponse&) = default;
};
QV_CONTRACT_ANY_PAYLOAD(FileDispositionResponse)

// The device side's view of a file failure; it has no wire form.
namespace RemoteFileErrorCase {
// The cases without a path or workspace are the file failure's own.
using domain::FileServiceErrorCase::archiveDamaged;
using domain::FileServiceErrorCase::archiveEncrypted;
using domain::FileServiceErrorCase::insufficientSpace;
using domain::FileServiceErrorCase::notAnArchive;
using domain::FileServiceErrorCase::notTextual;
using domain::FileServiceErrorCase::outsideWorkspace;
using domain::FileServiceErrorCase::tooLarge;
QV_UNIT_CASE(notFound)
QV_UNIT_CASE(permissionDenied)
QV_UNIT_CASE(readOnlyWorkspace)
QV_UNIT_CASE(workspaceUnavailable)
struct revisionMismatch {
  FileRevisionDTO current;
  friend bool operator==(const revisionMismatch&, const revisionMismatch&) = default;
};
QV_UNIT_CASE(alreadyExists)
QV_UNIT_CASE(directoryNotEmpty)
QV_UNIT_CASE(unavailable)
QV_UNIT_CASE(incompatible)
struct other {
  std::string code;
  friend bool operator==(const other&, const other&) = default;
};
}  // namespace RemoteFileErrorCase

using RemoteFileError =
    std::variant<RemoteFileErrorCase::notFound, RemoteFileErrorCase::permissionDenied,
                 RemoteFileErrorCase::outsideWorkspace, RemoteFileErrorCase::readOnlyWorkspace,
                 RemoteFileErrorCase::workspaceUnavailable, RemoteFileErrorCase::revisionMismatch,
                 RemoteFileErrorCase::tooLarge, RemoteFileErrorCase::notTextual, RemoteFileErrorCase::alreadyExists,
                 RemoteFileErrorCase::directoryNotEmpty, RemoteFileErrorCase::insufficientSpace,
                 RemoteFileErrorCase::notAnArchive, RemoteFileErrorCase::archiveEncrypted,
                 RemoteFileErrorCase::archiveDamaged, RemoteFileErrorCase::unavailable,
                 RemoteFileErrorCase::incompatible, RemoteFileErrorCase::other>;

// The code that device-side operations without an implementation fail with.
inline constexpr std::string_view unsupportedOperationCode = "UNSUPPORTED_OPERATION";

}  // namespace qv::contracts

template <>
struct std::hash<qv::contracts::RemoteFileError> {
  // The case number, then the payload (revision: time, then size; limit; code text).
  std::size_t operator()(const qv::contracts::RemoteFileError& error) const noexcept;
};

QV_CODED_ELSEWHERE(qv::contracts, FileDispositionRequest)
