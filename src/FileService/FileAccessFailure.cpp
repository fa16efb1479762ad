// Classifying system errors into file failures.
#include "FileService/FileAccessFailure.h"

#include <cerrno>

namespace qv::files {

namespace Case = FileAccessFailureCase;

FileAccessFailure classifyErrno(int code) {
  switch (code) {
    case ENOENT:
      return Case::missing{};
    case EACCES:
    case EPERM:
      return Case::permissionDenied{};
    case EEXIST:
      return Case::alreadyExists{};
    case ENOSPC:
    case EDQUOT:
      return Case::outOfSpace{};
    case 0:
      return Case::io{-1};
    default:
      return Case::io{code};
  }
}

FileAccessFailure classify(const platform::posix::SystemError& error) { return classifyErrno(error.code); }

qv::ErrorInfo errorInfo(const FileAccessFailure& failure) {
  std::int64_t code = static_cast<std::int64_t>(failure.index());
  if (const auto* io = qv::as<Case::io>(failure)) code = io->code;
  return qv::ErrorInfo{"FileAccessFailure", "files", code, std::nullopt};
}

domain::FileServiceError fileServiceError(const FileAccessFailure& failure, const domain::WorkspacePath& path) {
  namespace Error = domain::FileServiceErrorCase;
  return std::visit(
      qv::overloaded{
          [&](const Case::missing&) -> domain::FileServiceError { return Error::notFound{path}; },
          [&](const Case::notAFile&) -> domain::FileServiceError { return Error::notFound{path}; },
          [&](const Case::notADirectory&) -> domain::FileServiceError { return Error::notFound{path}; },
          [&](const Case::permissionDenied&) -> domain::FileServiceError { return Error::permissionDenied{path}; },
          [&](const Case::tooLarge& tooLarge) -> domain::FileServiceError { return Error::tooLarge{tooLarge.limit}; },
          [&](const Case::notTextual&) -> domain::FileServiceError { return Error::notTextual{}; },
          [&](const Case::alreadyExists&) -> domain::FileServiceError { return Error::alreadyExists{path}; },
          [&](const Case::directoryNotEmpty&) -> domain::FileServiceError { return Error::directoryNotEmpty{path}; },
          [&](const Case::revisionMismatch& mismatch) -> domain::FileServiceError {
            return Error::revisionMismatch{mismatch.current};
          },
          [&](const Case::outOfSpace&) -> domain::FileServiceError { return Error::insufficientSpace{}; },
          [&](const Case::io& io) -> domain::FileServiceError { return Error::ioFailure{io.code}; },
          [&](const Case::outsideWorkspace&) -> domain::FileServiceError { return Error::outsideWorkspace{}; },
      },
      failure);
}

}  // namespace qv::files
