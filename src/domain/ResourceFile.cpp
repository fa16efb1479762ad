// File revisions keep whole milliseconds only.
#include "domain/ResourceFile.h"

#include <chrono>

namespace qv::domain {

FileRevision FileRevision::make(qv::Timestamp modifiedAt, std::int64_t size, std::optional<qv::Bytes> digest) {
  const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(modifiedAt);
  return FileRevision{std::chrono::time_point_cast<std::chrono::microseconds>(milliseconds), size, std::move(digest)};
}

}  // namespace qv::domain
