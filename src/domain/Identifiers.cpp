// Fresh identifiers for the two kinds that are made here rather than wrapped by their callers.
#include "domain/Identifiers.h"

#include <array>

#include <fmt/format.h>

namespace qv::domain {

OperationToken makeOperationToken() { return OperationToken{qv::Uuid::random()}; }

CommandMarkID makeCommandMarkID() {
  std::array<std::uint8_t, 4> bytes{};
  qv::randomBytes(bytes);
  std::uint32_t value = 0;
  for (auto byte : bytes) value = (value << 8) | byte;
  return CommandMarkID{fmt::format("{:08x}", value)};
}

}  // namespace qv::domain
