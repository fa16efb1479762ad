// Reads a saved terminal screen from tests/domain/screens.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qv::domain::test {

inline std::string screenFixture(const std::string& name) {
  const char* root = std::getenv("QV_SOURCE_DIR");
  std::ifstream file(std::string(root ? root : ".") + "/tests/domain/screens/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace qv::domain::test
