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

}  // namespace qv::files
