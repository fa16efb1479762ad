// The failure of every file primitive, and the one classification of system errors into it.
#pragma once

#include <cstdint>
#include <expected>
#include <variant>

#include "core/Error.h"
#include "core/Variant.h"
#include "domain/FileServiceError.h"
#include "domain/ResourceFile.h"
#include "domain/WorkspacePath.h"
#include "platform/posix/SystemError.h"

namespace qv::files {

namespace FileAccessFailureCase {
QV_UNIT_CASE(missing)
QV_UNIT_CASE(notAFile)
QV_UNIT_CASE(notADirectory)
QV_UNIT_CASE(permissionDenied)
// The caller's byte limit, not the file's size.
struct tooLarge {
  std::int64_t limit = 0;
  friend bool operator==(const tooLarge&, const tooLarge&) = default;
};
QV_UNIT_CASE(notTextual)
QV_UNIT_CASE(alreadyExists)
QV_UNIT_CASE(directoryNotEmpty)
struct revisionMismatch {
  domain::FileRevision current;
  friend bool operator==(const revisionMismatch&, const revisionMismatch&) = default;
};
QV_UNIT_CASE(outOfSpace)
// Any other failure: its errno, or -1 when there is none.
struct io {
  std::int32_t code = 0;
  friend bool operator==(const io&, const io&) = default;
};
// The path would lead out of the workspace's root folder (through "..", an absolute link or a link
// that climbs out); the kernel refused to follow it.
QV_UNIT_CASE(outsideWorkspace)
}  // namespace FileAccessFailureCase

using FileAccessFailure =
    std::variant<FileAccessFailureCase::missing, FileAccessFailureCase::notAFile, FileAccessFailureCase::notADirectory,
                 FileAccessFailureCase::permissionDenied, FileAccessFailureCase::tooLarge,
                 FileAccessFailureCase::notTextual, FileAccessFailureCase::alreadyExists,
                 FileAccessFailureCase::directoryNotEmpty, FileAccessFailureCase::revisionMismatch,
                 FileAccessFailureCase::outOfSpace, FileAccessFailureCase::io, FileAccessFailureCase::outsideWorkspace>;

template <class T>
using FileResult = std::expected<T, FileAccessFailure>;

// ENOENT missing; EACCES and EPERM permissionDenied; EEXIST alreadyExists; ENOSPC and EDQUOT outOfSpace;
// every other errno io with that errno (0, which names no error, gives io with -1).
FileAccessFailure classifyErrno(int code);
FileAccessFailure classify(const platform::posix::SystemError& error);

qv::ErrorInfo errorInfo(const FileAccessFailure& failure);

// The file service's failure for a primitive's failure about `path`: missing, notAFile and
// notADirectory are notFound; outOfSpace is insufficientSpace; the rest keep their meaning and payload.
domain::FileServiceError fileServiceError(const FileAccessFailure& failure, const domain::WorkspacePath& path);

}  // namespace qv::files
