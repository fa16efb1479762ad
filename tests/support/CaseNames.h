// The case names of a tagged union in declaration order, taken from the cases' type names, so that a
// test can pin the order that logged error codes (the case index) depend on.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "core/Error.h"

namespace qv::test {

template <class Union>
struct CaseNamesOf;

template <class... Cases>
struct CaseNamesOf<std::variant<Cases...>> {
  static std::vector<std::string> get() {
    std::vector<std::string> names;
    for (std::string name : {qv::demangledTypeName(typeid(Cases).name())...}) {
      auto separator = name.rfind("::");
      names.push_back(separator == std::string::npos ? name : name.substr(separator + 2));
    }
    return names;
  }
};

template <class Union>
std::vector<std::string> caseNames() {
  return CaseNamesOf<Union>::get();
}

// One row of a case-order table: the names a union has and the names it must have, in order.
struct CaseOrder {
  const char* unionName;
  std::vector<std::string> actual;
  std::vector<std::string> expected;
};

inline void expectCaseOrders(std::initializer_list<CaseOrder> rows) {
  for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.unionName;
}

}  // namespace qv::test
