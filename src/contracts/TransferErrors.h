// The transfer wire error codes, and the wire error of every transfer back-end failure.
#pragma once

#include <string_view>

#include "contracts/ServiceErrorPayload.h"
#include "domain/FileServiceError.h"

namespace qv::contracts {

namespace TransferErrorCode {

inline constexpr std::string_view domain = "transfer";
inline constexpr std::string_view transferNotFound = "TRANSFER_NOT_FOUND";
inline constexpr std::string_view sizeMismatch = "SIZE_MISMATCH";
inline constexpr std::string_view insufficientSpace = "INSUFFICIENT_SPACE";
inline constexpr std::string_view ioFailure = "IO_FAILURE";
inline constexpr std::string_view notFound = "NOT_FOUND";
inline constexpr std::string_view permissionDenied = "PERMISSION_DENIED";
inline constexpr std::string_view workspaceUnavailable = "WORKSPACE_UNAVAILABLE";
inline constexpr std::string_view tooLarge = "TOO_LARGE";
inline constexpr std::string_view checksumMismatch = "CHECKSUM_MISMATCH";
inline constexpr std::string_view outsideWorkspace = "OUTSIDE_WORKSPACE";
inline constexpr std::string_view cancelled = "CANCELLED";
inline constexpr std::string_view notAnArchive = "NOT_AN_ARCHIVE";
inline constexpr std::string_view archiveEncrypted = "ARCHIVE_ENCRYPTED";
inline constexpr std::string_view archiveDamaged = "ARCHIVE_DAMAGED";

// The wire error of one failure case, in domain "transfer". Only "IO_FAILURE" is retryable; only
// insufficientSpace and tooLarge give details, a limit and nothing else. No identifier, size, error
// number, path or workspace reaches the wire.
ServiceErrorPayload payload(const domain::TransferErrorCase::transferNotFound&);
ServiceErrorPayload payload(const domain::TransferErrorCase::sizeMismatch&);
ServiceErrorPayload payload(const domain::TransferErrorCase::insufficientSpace& failure);
ServiceErrorPayload payload(const domain::TransferErrorCase::ioFailure&);
ServiceErrorPayload payload(const domain::TransferErrorCase::notFound&);
ServiceErrorPayload payload(const domain::TransferErrorCase::permissionDenied&);
ServiceErrorPayload payload(const domain::TransferErrorCase::workspaceUnavailable&);
ServiceErrorPayload payload(const domain::TransferErrorCase::tooLarge& failure);
ServiceErrorPayload payload(const domain::TransferErrorCase::checksumMismatch&);
ServiceErrorPayload payload(const domain::TransferErrorCase::outsideWorkspace&);
ServiceErrorPayload payload(const domain::TransferErrorCase::cancelled&);
ServiceErrorPayload payload(const domain::TransferErrorCase::notAnArchive&);
ServiceErrorPayload payload(const domain::TransferErrorCase::archiveEncrypted&);
ServiceErrorPayload payload(const domain::TransferErrorCase::archiveDamaged&);

}  // namespace TransferErrorCode

// The wire error of a transfer back-end failure.
ServiceErrorPayload transferErrorPayload(const domain::TransferError& failure);

}  // namespace qv::contracts
