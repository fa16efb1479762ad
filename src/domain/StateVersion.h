// The version stamp that listings carry for optimistic concurrency.
#pragma once

#include <cstdint>

#include "core/Time.h"

namespace qv::domain {

struct StateVersion {
  std::uint64_t value = 0;
  qv::Timestamp observedAt{};

  // Only the counter decides; when the state was read does not.
  bool isOlder(const StateVersion& other) const { return value < other.value; }

  friend bool operator==(const StateVersion&, const StateVersion&) = default;
};

}  // namespace qv::domain
