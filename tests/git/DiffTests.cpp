// The unified-diff parser on hand-written texts, and the diff reader on real repositories.
#include "git/DiffReader.h"
#include "git/GitTesting.h"

namespace qv::git {
namespace {

using Kind = ParsedDiffLine::Kind;
using testing::writeFile;

ParsedDiffLine line(Kind kind, std::optional<std::int64_t> oldNumber, std::optional<std::int64_t> newNumber,
                    std::string text, bool missingNewline = false) {
  return ParsedDiffLine{kind, oldNumber, newNumber, std::move(text), missingNewline};
}

TEST(DiffParser, FileMarkersAndHeaders) {
  struct Case {
    std::string text;
    ParsedDiff expected;
  };
  ParsedDiff renamed;
  renamed.renamedFrom = "a.txt";
  ParsedDiff binary;
  binary.isBinary = true;
  ParsedDiff added;
  added.hunks.push_back(ParsedHunk{0, 0, 1, 3, std::nullopt,
                                   {line(Kind::added, {}, 1, "a"), line(Kind::added, {}, 2, "b"),
                                    line(Kind::added, {}, 3, "c")}});
  ParsedDiff headed;
  headed.hunks.push_back(ParsedHunk{10, 7, 10, 8, "func run() {", {}});
  ParsedDiff single;
  single.hunks.push_back(ParsedHunk{3, 1, 3, 1, std::nullopt, {}});
  const Case cases[] = {
      {"", {}},
      {"diff --git a/a.txt b/b.txt\nsimilarity index 100%\nrename from a.txt\nrename to b.txt\n", renamed},
      {"diff --git a/x.png b/x.png\nBinary files a/x.png and b/x.png differ\n", binary},
      {"diff --git a/x b/x\nold mode 100644\nnew mode 100755\n", {}},
      {"diff --git a/e b/e\nnew file mode 100644\nindex 0000000..e69de29\n", {}},
      {"@@ -0,0 +1,3 @@\n+a\n+b\n+c\n", added},
      {"@@ -10,7 +10,8 @@ func run() {\n", headed},
      {"@@ -3 +3 @@   \n", single},
      {"@@@ -1,2 -1,2 +1,3 @@@\n  a\n+ b\n", {}},
  };
  for (const auto& item : cases) EXPECT_EQ(DiffParser{}.parse(item.text), item.expected) << item.text;
}

TEST(DiffParser, LinesNumbersMarkersAndLimits) {
  auto diff = DiffParser{}.parse(
      "@@ -1,3 +1,3 @@\r\n\\ No newline at end of file\r\n a\r\n-b\r\n\\ No newline at end of file\r\n+c\r\n\r\n d\r\n"
      "diff --git a/y b/y\nrename from y0\n@@ -5 +5 @@\n-x\n");
  ASSERT_EQ(diff.hunks.size(), 2u);
  EXPECT_EQ(diff.hunks[0].lines, (std::vector<ParsedDiffLine>{line(Kind::context, 1, 1, "a"),
                                                             line(Kind::removed, 2, {}, "b", true),
                                                             line(Kind::added, {}, 2, "c"),
                                                             line(Kind::context, 3, 3, "d")}));
  EXPECT_EQ(diff.renamedFrom, "y0");
  EXPECT_EQ(diff.hunks[1].lines, (std::vector<ParsedDiffLine>{line(Kind::removed, 5, {}, "x")}));

  const DiffParser three{3};
  auto cut = three.parse("@@ -1,5 +1,5 @@\n a\n b\n c\n d\n e\n");
  EXPECT_TRUE(cut.isTruncated);
  EXPECT_EQ(cut.hunks.at(0).lines.size(), 3u);
  // Exactly the limit with a final line feed: the empty last piece is one line too many.
  EXPECT_TRUE(three.parse("@@ -1,3 +1,3 @@\n a\n b\n c\n").isTruncated);
  EXPECT_FALSE(three.parse("@@ -1,3 +1,3 @@\n a\n b\n c").isTruncated);
  auto atBoundary = three.parse("@@ -1,3 +1,3 @@\n a\n b\n c\n@@ -9,1 +9,1 @@\n x\n");
  ASSERT_EQ(atBoundary.hunks.size(), 2u);
  EXPECT_TRUE(atBoundary.hunks[1].lines.empty());
  EXPECT_EQ(atBoundary.hunks[1].oldStart, 9);
}

class DiffReaderTest : public testing::GitTest {
 protected:
  std::expected<ParsedDiff, GitFailure> diff(const std::filesystem::path& repo, const std::string& path,
                                             bool staged = false) {
    return await(DiffReader(runner_).diff(path, staged, repo.string()));
  }
};

TEST_F(DiffReaderTest, WorkTreeAndIndexDiffs) {
  auto repo = repository();
  auto unchanged = diff(repo, "a.txt");
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(*unchanged, ParsedDiff{});
  EXPECT_EQ(*diff(repo, "a.txt", true), ParsedDiff{});

  writeFile(repo / "new.txt", "x\ny\n");
  auto untracked = diff(repo, "new.txt");
  ASSERT_TRUE(untracked.has_value());
  ASSERT_EQ(untracked->hunks.size(), 1u);
  EXPECT_EQ(untracked->hunks[0].lines, (std::vector<ParsedDiffLine>{line(Kind::added, {}, 1, "x"),
                                                                   line(Kind::added, {}, 2, "y")}));
  const std::string noIndex = shOutput(repo, "git diff --patch --no-color --no-ext-diff --unified=3 "
                                             "--src-prefix=a/ --dst-prefix=b/ --no-index -- /dev/null new.txt; true");
  EXPECT_EQ(untracked->fingerprint, DiffFingerprint::of(Bytes::fromText(noIndex + "\n")));

  writeFile(repo / "crlf.txt", "one\r\ntwo\r\n");
  sh(repo, "git add crlf.txt && git commit -qm crlf && printf 'one\\r\\nthree\\r\\n' > crlf.txt");
  auto crlf = diff(repo, "crlf.txt");
  ASSERT_TRUE(crlf.has_value());
  EXPECT_EQ(crlf->hunks.at(0).lines.at(1), line(Kind::removed, 2, {}, "two"));
  const auto before = crlf->fingerprint;
  EXPECT_EQ(diff(repo, "crlf.txt")->fingerprint, before);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->size(), 64u);
  writeFile(repo / "crlf.txt", "one\r\nthree!\r\n");
  EXPECT_NE(diff(repo, "crlf.txt")->fingerprint, before);

  writeFile(repo / "image.bin", std::string("\0\1\2", 3));
  sh(repo, "git add image.bin");
  auto binary = diff(repo, "image.bin", true);
  EXPECT_TRUE(binary->isBinary);
  EXPECT_EQ(binary->fingerprint, std::nullopt);

  std::string many;
  for (int index = 0; index < 6000; ++index) many += std::to_string(index) + "\n";
  writeFile(repo / "long.txt", many);
  sh(repo, "git add long.txt");
  auto cut = diff(repo, "long.txt", true);
  EXPECT_TRUE(cut->isTruncated);
  EXPECT_EQ(cut->hunks.at(0).lines.size(), 5000u);
  EXPECT_EQ(cut->fingerprint, std::nullopt);
}

TEST_F(DiffReaderTest, OnlyTextConversionsOutsideTheRepositoryRun) {
  const auto marker = home() / "marker";
  sh(home(), "git config --global diff.upper.textconv 'tr a-z A-Z <'");
  auto global = repository("global");
  sh(global, "echo 'a.txt diff=upper' > .gitattributes && printf 'two\\n' > a.txt");
  auto converted = diff(global, "a.txt");
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(converted->hunks.at(0).lines.at(1).text, "TWO");

  auto local = repository("local");
  sh(local, "git config diff.mark.textconv 'touch " + marker.string() +
                "; cat' && echo '*.txt diff=mark' > .gitattributes && printf 'two\\n' > a.txt && "
                "git add .gitattributes && git commit -qm attributes && printf 'three\\n' > a.txt");
  auto plain = diff(local, "a.txt");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->hunks.at(0).lines.at(1).text, "three");
  EXPECT_TRUE(await(DiffReader(runner_).diffOfCommit("a.txt", "HEAD", local.string())).has_value());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(DiffReaderTest, CommitAndBaseDiffsTakeOnlyCommits) {
  auto repo = repository();
  sh(repo, "git checkout -qb topic && printf 'two\\n' >> a.txt && git commit -qam two && git checkout -q main && "
           "printf 'x\\n' > b.txt && git add b.txt && git commit -qm b");
  DiffReader reader(runner_);
  auto since = await(reader.diff("a.txt", "main", "topic", repo.string()));
  ASSERT_TRUE(since.has_value());
  EXPECT_EQ(since->hunks.at(0).lines.back(), line(Kind::added, {}, 2, "two"));
  EXPECT_EQ(since->fingerprint, std::nullopt);
  auto commit = await(reader.diffOfCommit("b.txt", "HEAD", repo.string()));
  ASSERT_TRUE(commit.has_value());
  EXPECT_EQ(commit->hunks.at(0).lines, (std::vector<ParsedDiffLine>{line(Kind::added, {}, 1, "x")}));

  const auto written = home() / "written";
  struct Case {
    std::string base;
    std::string head;
  };
  const Case refused[] = {{"", "--output=" + written.string()}, {"--output=" + written.string(), "HEAD"},
                          {"", "-n5"}, {"", "HEAD:a.txt"}, {"", "HEAD^{tree}"}, {"", "HEAD\n"}, {"", "nope"}};
  for (const auto& item : refused) {
    auto result = item.base.empty() ? await(reader.diffOfCommit("a.txt", item.head, repo.string()))
                                    : await(reader.diff("a.txt", item.base, item.head, repo.string()));
    const std::string named = item.base.empty() ? item.head : item.base;
    EXPECT_EQ(result.error(), GitFailure(GitFailureCase::invalidRevision{named})) << named;
  }
  EXPECT_FALSE(std::filesystem::exists(written));
  EXPECT_FALSE(std::filesystem::exists(repo / "written...HEAD"));
}

TEST_F(DiffReaderTest, PathsAreLiteralNeverGlobs) {
  auto repo = repository();
  sh(repo, "printf 'star\\n' > '*' && printf 'b\\n' > b.txt && git add -A && git commit -qm star && "
           "printf 'star2\\n' > '*' && printf 'b2\\n' > b.txt && printf 'a2\\n' > a.txt");
  auto star = diff(repo, "*");
  ASSERT_TRUE(star.has_value());
  ASSERT_EQ(star->hunks.size(), 1u);
  EXPECT_EQ(star->hunks[0].lines.back().text, "star2");
  auto commit = await(DiffReader(runner_).diffOfCommit("*", "HEAD", repo.string()));
  ASSERT_EQ(commit->hunks.size(), 1u);
  EXPECT_EQ(commit->hunks[0].lines, (std::vector<ParsedDiffLine>{line(Kind::added, {}, 1, "star")}));
}

}  // namespace
}  // namespace qv::git
