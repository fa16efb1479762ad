// Text form of the protocol version.
#include "domain/ProtocolVersion.h"

#include <fmt/format.h>

namespace qv::domain {

std::string ProtocolVersion::text() const { return fmt::format("{}.{}", major, minor); }

}  // namespace qv::domain
