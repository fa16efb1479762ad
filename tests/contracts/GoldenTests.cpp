// The golden wire texts under tests/contracts/golden: the register of checked payload types (each area's
// checks are in Golden<Area>Tests.cpp), and the check that every text belongs to one of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "GoldenRegistration.h"

namespace qv::contracts {
namespace golden {
namespace {

std::set<std::string>& registeredTypes() {
  static std::set<std::string> names;
  return names;
}

std::string key(std::string_view area, std::string_view type) { return std::string(area) + "/" + std::string(type); }

}  // namespace

bool registerType(std::string_view area, std::string_view type) { return registeredTypes().insert(key(area, type)).second; }

bool isRegistered(std::string_view area, std::string_view type) { return registeredTypes().contains(key(area, type)); }

}  // namespace golden

namespace {

// A golden text that no registered type reads would never be checked.
TEST(GoldenTexts, EveryTextBelongsToARegisteredType) {
  const auto root = qv::test::goldenRoot("contracts");
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  for (const auto& area : std::filesystem::directory_iterator(root)) {
    if (!area.is_directory()) continue;
    const auto areaName = area.path().filename().string();
    for (const auto* folder : {"", "lenient", "refused"}) {
      const auto path = area.path() / folder;
      if (!std::filesystem::is_directory(path)) continue;
      for (const auto& file : std::filesystem::directory_iterator(path)) {
        if (file.path().extension() != ".json") continue;
        EXPECT_TRUE(golden::isRegistered(areaName, qv::test::goldenTypeName(file.path())))
            << file.path() << " belongs to no registered type";
      }
    }
    for (const auto& [name, expected] : qv::test::expectedRefusals(area.path() / "refused"))
      EXPECT_TRUE(std::filesystem::is_regular_file(area.path() / "refused" / name))
          << areaName << "/refused/failures.txt names a missing file " << name;
  }
}

}  // namespace
}  // namespace qv::contracts
