#include "platform/datafolder/DataFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <map>

#include "support/TemporaryFolder.h"

namespace qv::platform {
namespace {

EnvironmentReading environmentOf(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(DataFolder, LocationFollowsTheBaseDirectoryRules) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/Quorvantel Agent"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/Quorvantel Agent"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/Quorvantel Agent"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/Quorvantel Agent"},
      {{}, std::nullopt},
      {{{"HOME", "relative"}}, std::nullopt},
  };
  for (const auto& testCase : cases) {
    auto folder = DataFolder::locate(environmentOf(testCase.environment));
    ASSERT_EQ(folder.has_value(), testCase.expected.has_value());
    if (folder) {
      EXPECT_EQ(folder->path().string(), *testCase.expected);
    }
  }
}

TEST(DataFolder, CreatedFoldersAreOwnerOnly) {
  test::TemporaryFolder temporary;
  auto target = temporary.path() / "a" / "b";
  ASSERT_TRUE(ensurePrivateDirectory(target));
  for (const auto& folder : {temporary.path() / "a", target}) {
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_TRUE(ensurePrivateDirectory(target)) << "an existing folder is fine";
}

TEST(DataFolder, AtomicWriteReplacesTheWholeFileWithItsMode) {
  test::TemporaryFolder temporary;
  auto file = temporary.path() / "settings.json";
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("a much longer first version")));
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("second")));
  EXPECT_EQ(posix::readWholeFile(file), "second");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporary.path()), {}), 1)
      << "no temporary left";
  EXPECT_EQ(writeFileAtomically(temporary.path() / "missing" / "x", std::string_view("x")),
            std::unexpected(posix::SystemError{ENOENT, "mkostemp"}));
  ASSERT_TRUE(writeFileAtomically(temporary.path() / "plain", std::string_view("x")));
  EXPECT_EQ(ensurePrivateDirectory(temporary.path() / "plain"), std::unexpected(posix::SystemError{ENOTDIR, "stat"}))
      << "a file where the folder should be";
}

}  // namespace
}  // namespace qv::platform
