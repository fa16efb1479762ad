// Failures of the file and transfer areas.
#pragma once

#include <cstdint>
#include <variant>

#include "core/Variant.h"
#include "domain/Identifiers.h"
#include "domain/ResourceFile.h"
#include "domain/WorkspacePath.h"

namespace qv::domain {

namespace FileServiceErrorCase {
struct notFound {
  WorkspacePath path;
  friend bool operator==(const notFound&, const notFound&) = default;
};
struct permissionDenied {
  WorkspacePath path;
  friend bool operator==(const permissionDenied&, const permissionDenied&) = default;
};
QV_UNIT_CASE(outsideWorkspace)
struct readOnlyWorkspace {
  WorkspaceID workspace;
  friend bool operator==(const readOnlyWorkspace&, const readOnlyWorkspace&) = default;
};
struct workspaceUnavailable {
  WorkspaceID workspace;
  friend bool operator==(const workspaceUnavailable&, const workspaceUnavailable&) = default;
};
struct revisionMismatch {
  FileRevision current;
  friend bool operator==(const revisionMismatch&, const revisionMismatch&) = default;
};
// Bytes for a file that is too large, entries for an archive with too many entries.
struct tooLarge {
  std::int64_t limit = 0;
  friend bool operator==(const tooLarge&, const tooLarge&) = default;
};
QV_UNIT_CASE(notTextual)
struct alreadyExists {
  WorkspacePath path;
  friend bool operator==(const alreadyExists&, const alreadyExists&) = default;
};
struct directoryNotEmpty {
  WorkspacePath path;
  friend bool operator==(const directoryNotEmpty&, const directoryNotEmpty&) = default;
};
QV_UNIT_CASE(insufficientSpace)
QV_UNIT_CASE(notAnArchive)
QV_UNIT_CASE(archiveEncrypted)
QV_UNIT_CASE(archiveDamaged)
// Any other failing system call, with its POSIX error number.
struct ioFailure {
  std::int32_t code = 0;
  friend bool operator==(const ioFailure&, const ioFailure&) = default;
};
}  // namespace FileServiceErrorCase

using FileServiceError =
    std::variant<FileServiceErrorCase::notFound, FileServiceErrorCase::permissionDenied,
                 FileServiceErrorCase::outsideWorkspace, FileServiceErrorCase::readOnlyWorkspace,
                 FileServiceErrorCase::workspaceUnavailable, FileServiceErrorCase::revisionMismatch,
                 FileServiceErrorCase::tooLarge, FileServiceErrorCase::notTextual, FileServiceErrorCase::alreadyExists,
                 FileServiceErrorCase::directoryNotEmpty, FileServiceErrorCase::insufficientSpace,
                 FileServiceErrorCase::notAnArchive, FileServiceErrorCase::archiveEncrypted,
                 FileServiceErrorCase::archiveDamaged, FileServiceErrorCase::ioFailure>;

namespace TransferErrorCase {
struct transferNotFound {
  TransferID transfer;
  friend bool operator==(const transferNotFound&, const transferNotFound&) = default;
};
struct sizeMismatch {
  std::int64_t expected = 0;
  std::int64_t actual = 0;
  friend bool operator==(const sizeMismatch&, const sizeMismatch&) = default;
};
struct insufficientSpace {
  std::int64_t required = 0;
  friend bool operator==(const insufficientSpace&, const insufficientSpace&) = default;
};
struct notFound {
  WorkspacePath path;
  friend bool operator==(const notFound&, const notFound&) = default;
};
struct permissionDenied {
  WorkspacePath path;
  friend bool operator==(const permissionDenied&, const permissionDenied&) = default;
};
struct workspaceUnavailable {
  WorkspaceID workspace;
  friend bool operator==(const workspaceUnavailable&, const workspaceUnavailable&) = default;
};
struct tooLarge {
  std::int64_t limit = 0;
  friend bool operator==(const tooLarge&, const tooLarge&) = default;
};
QV_UNIT_CASE(checksumMismatch);
QV_UNIT_CASE(outsideWorkspace);
QV_UNIT_CASE(cancelled);
QV_UNIT_CASE(notAnArchive);
QV_UNIT_CASE(archiveEncrypted);
QV_UNIT_CASE(archiveDamaged);
// A failing system call, or -1 when there is no error number.
struct ioFailure {
  std::int32_t code = 0;
  friend bool operator==(const ioFailure&, const ioFailure&) = default;
};
}  // namespace TransferErrorCase

using TransferError =
    std::variant<TransferErrorCase::transferNotFound, TransferErrorCase::checksumMismatch,
                 TransferErrorCase::sizeMismatch, TransferErrorCase::insufficientSpace,
                 TransferErrorCase::outsideWorkspace, TransferErrorCase::cancelled, TransferErrorCase::ioFailure,
                 TransferErrorCase::notFound, TransferErrorCase::permissionDenied,
                 TransferErrorCase::workspaceUnavailable, TransferErrorCase::notAnArchive,
                 TransferErrorCase::archiveEncrypted, TransferErrorCase::archiveDamaged, TransferErrorCase::tooLarge>;

}  // namespace qv::domain
