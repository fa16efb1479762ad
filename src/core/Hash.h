// Combining the hash values of several fields into one, for std::hash of value types.
#pragma once

#include <cstddef>

namespace qv {

inline void hashCombine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

}  // namespace qv
