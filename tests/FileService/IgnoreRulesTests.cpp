// Ignore-file grammar and the combined verdict of nested ignore files.
#include <gtest/gtest.h>

#include "FileService/IgnoreRules.h"
#include "FileServiceFixture.h"

namespace qv::files::test {
namespace {

using Components = std::vector<std::string>;
using Verdict = IgnoreRules::Verdict;

TEST(IgnoreRules, LinesAndPatterns) {
  const struct {
    const char* text;
    Components path;
    bool isDirectory;
    std::optional<Verdict> expected;
  } cases[] = {
      {"build/", {"build"}, true, Verdict::ignored},
      {"build/", {"a", "build"}, true, Verdict::ignored},
      {"build/", {"build"}, false, std::nullopt},
      {"/build", {"build"}, false, Verdict::ignored},
      {"/build", {"src", "build"}, false, std::nullopt},
      {"doc/*.txt", {"doc", "a.txt"}, false, Verdict::ignored},
      {"doc/*.txt", {"x", "doc", "a.txt"}, false, std::nullopt},
      {"*.txt", {"x", "y", "a.txt"}, false, Verdict::ignored},
      {"**/foo", {"foo"}, false, Verdict::ignored},
      {"**/foo", {"a", "b", "foo"}, false, Verdict::ignored},
      {"a/**/b", {"a", "b"}, false, Verdict::ignored},
      {"a/**/b", {"a", "x", "y", "b"}, false, Verdict::ignored},
      {"logs/**", {"logs", "x"}, false, Verdict::ignored},
      {"logs/**", {"logs"}, true, std::nullopt},
      {"*.log\n!keep.log", {"keep.log"}, false, Verdict::included},
      {"*.log\n!keep.log", {"other.log"}, false, Verdict::ignored},
      {"!keep.log\n*.log", {"keep.log"}, false, Verdict::ignored},
      {"name\\ ", {"name "}, false, Verdict::ignored},
      {"name   ", {"name"}, false, Verdict::ignored},
      {"#x", {"#x"}, false, std::nullopt},
      {"\\#x", {"#x"}, false, Verdict::ignored},
      {"\\!x", {"!x"}, false, Verdict::ignored},
      {"*", {".env"}, false, Verdict::ignored},
      {"a.TXT", {"a.txt"}, false, std::nullopt},
      {"x\r\n*.tmp\r\n", {"b.tmp"}, false, Verdict::ignored},
      {"/\n!\n!/\n", {"anything"}, false, std::nullopt},
  };
  for (const auto& row : cases)
    EXPECT_EQ(IgnoreRules(row.text).verdict(row.path, row.isDirectory), row.expected) << row.text;
}

TEST_F(FileServiceTest, DeeperIgnoreFilesOverrideShallowerOnes) {
  writeFile(rootPath() / ".gitignore", "*.gen\n");
  writeFile(rootPath() / "sub" / ".gitignore", "!*.gen\n");
  writeFile(rootPath() / "bad" / ".gitignore", "\xFF\xFE*.gen");
  std::filesystem::create_directories(rootPath() / "folder" / ".gitignore");
  IgnoreFiles files(at({}));
  EXPECT_TRUE(files.isIgnored({"a.gen"}, false));
  EXPECT_FALSE(files.isIgnored({"sub", "a.gen"}, false));
  EXPECT_FALSE(files.isIgnored({"sub", "deep", "a.gen"}, false));
  EXPECT_TRUE(files.isIgnored({"bad", "a.gen"}, false)) << "an invalid file counts as empty";
  EXPECT_TRUE(files.isIgnored({"folder", "a.gen"}, false)) << "a folder named .gitignore counts as empty";
  EXPECT_FALSE(files.isIgnored({"a.txt"}, false));
}

}  // namespace
}  // namespace qv::files::test
