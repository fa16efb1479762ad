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

// An ignore file over the size limit gives no rules; one at the limit is read.
TEST_F(FileServiceTest, OversizedIgnoreFilesArePassedOver) {
  const auto padded = [](std::int64_t size) {
    std::string text = "*.gen\n";
    text.resize(static_cast<std::size_t>(size), '#');
    return text;
  };
  writeFile(rootPath() / "big" / ".gitignore", padded(IgnoreFiles::fileSizeLimit + 1));
  writeFile(rootPath() / "fits" / ".gitignore", padded(IgnoreFiles::fileSizeLimit));
  IgnoreFiles files(at({}));
  EXPECT_FALSE(files.isIgnored({"big", "a.gen"}, false));
  EXPECT_TRUE(files.isIgnored({"fits", "a.gen"}, false));
}

// Many "**" segments against a deep path take one pass per segment, not every way to split the path.
TEST(IgnoreRules, ManyAnyDepthSegmentsMatchInLinearTime) {
  std::vector<std::string> segments;
  for (int n = 0; n < 12; ++n) {
    segments.push_back("**");
    segments.push_back("a");
  }
  segments.push_back("**");
  segments.push_back("b");
  const Components deep(200, "a");
  EXPECT_FALSE(IgnoreRules::matches(segments, deep));
  Components ending = deep;
  ending.push_back("b");
  EXPECT_TRUE(IgnoreRules::matches(segments, ending));
  EXPECT_TRUE(IgnoreRules::matches({"**", "a", "**"}, {"x", "a", "y"}));
  EXPECT_FALSE(IgnoreRules::matches({"**", "a", "**"}, {"x", "a"}));
}

}  // namespace
}  // namespace qv::files::test
