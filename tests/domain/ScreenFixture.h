// Reads a saved terminal screen from tests/domain/screens, or makes a screen's text from its rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qv::domain::test {

inline std::string screenFixture(const std::string& name) {
  const char* root = std::getenv("QV_SOURCE_DIR");
  std::ifstream file(std::string(root ? root : ".") + "/tests/domain/screens/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::string screenOf(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& row : rows) text += row + "\n";
  return text;
}

}  // namespace qv::domain::test
