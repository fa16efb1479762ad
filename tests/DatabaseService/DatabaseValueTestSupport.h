// Database values the tests write often.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "domain/ResourceDatabase.h"

namespace qv::databases::test {

// A text cell with no declared collation.
inline domain::DatabaseValue text(std::string value) {
  return domain::DatabaseValueCase::text{std::move(value), std::nullopt};
}

}  // namespace qv::databases::test
