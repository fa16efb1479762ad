// How file, archive and placing failures become transfer failures, and transfer failures wire errors.
#pragma once

#include <optional>

#include "AgentCore/ServiceFailure.h"
#include "FileService/ArchiveReader.h"
#include "FileService/FileAccessFailure.h"
#include "FileService/Transfers.h"
#include "domain/FileServiceError.h"
#include "domain/WorkspacePath.h"

namespace qv::agent::TransferFailures {

// With the workspace path where the operation knows one: missing, notAFile and notADirectory are
// notFound of it, permissionDenied keeps it; without one both are ioFailure -1. outOfSpace is
// insufficientSpace of `required`; a path leading out of the root is outsideWorkspace; the rest -1.
domain::TransferError fromFile(const files::FileAccessFailure& failure, const std::optional<domain::WorkspacePath>& path,
                               std::int64_t required = 0);
domain::TransferError fromArchive(const files::ArchiveFailure& failure, const domain::WorkspacePath& archivePath);
domain::TransferError fromPlacing(const files::TransferFailure& failure);

// The wire error of domain "transfer".
ServiceFailure serviceFailure(const domain::TransferError& failure);

}  // namespace qv::agent::TransferFailures
