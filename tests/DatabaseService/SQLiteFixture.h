// Database files made at test time, and a way to rerun a test in a child without root's rights.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "DatabaseService/CancellationFlag.h"
#include "support/TemporaryFolder.h"

namespace qv::databases::test {

// Runs the SQL on the file (created when missing) through the library itself; fails the test on error.
inline void execute(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &handle), SQLITE_OK);
  char* message = nullptr;
  const int result = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(result, SQLITE_OK) << (message ? message : "") << " in " << sql;
  sqlite3_free(message);
  sqlite3_close(handle);
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::shared_ptr<CancellationFlag> freshFlag() {
  return std::make_shared<CancellationFlag>();
}

// Root may read and write anything, so a permission case runs again as "nobody" in a child process
// that executes only the named test; the caller skips the case itself when it is root.
inline int runWithoutRoot(const std::string& filter) {
  char self[4096] = {};
  const auto length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  const std::string command = std::string("TMPDIR=/tmp setpriv --reuid=65534 --regid=65534 --clear-groups ") +
                              self + " --gtest_filter=" + filter + " > /dev/null 2>&1";
  return std::system(command.c_str());
}

class SQLiteTest : public ::testing::Test {
 protected:
  std::filesystem::path path(const std::string& name) const { return folder_.path() / name; }

  qv::test::TemporaryFolder folder_;
};

}  // namespace qv::databases::test
