// Failures of a search.
#pragma once

#include <cstdint>
#include <variant>

#include "core/Variant.h"

namespace qv::domain {

namespace SearchErrorCase {
// The regular expression does not compile; near this offset.
struct invalidPattern {
  std::int64_t position = 0;
  friend bool operator==(const invalidPattern&, const invalidPattern&) = default;
};
QV_UNIT_CASE(outsideWorkspace)
struct tooManyFiles {
  std::int64_t limit = 0;
  friend bool operator==(const tooManyFiles&, const tooManyFiles&) = default;
};
}  // namespace SearchErrorCase

using SearchError =
    std::variant<SearchErrorCase::invalidPattern, SearchErrorCase::outsideWorkspace, SearchErrorCase::tooManyFiles>;

}  // namespace qv::domain
