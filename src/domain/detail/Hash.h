// Combining hash values of several fields into one.
#pragma once

#include <cstddef>

namespace qv::domain::detail {

inline void hashCombine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

}  // namespace qv::domain::detail
