// Registration of golden-text checks: each QV_GOLDEN line checks one payload type's texts under
// tests/contracts/golden/<area> and records the pair, so that a text no registered type reads is found.
#pragma once

#include <string_view>

#include "ContractTestSupport.h"

namespace qv::contracts::golden {

// Records area/type; false when it was already registered.
bool registerType(std::string_view area, std::string_view type);
// True when area/type was registered.
bool isRegistered(std::string_view area, std::string_view type);

}  // namespace qv::contracts::golden

#define QV_GOLDEN(area, Type)                                                                         \
  [[maybe_unused]] const bool qvGoldenRegistered_##area##_##Type = golden::registerType(#area, #Type); \
  TEST(GoldenTexts, area##_##Type) { testing::checkGoldenTexts<Type>(#area, #Type); }
