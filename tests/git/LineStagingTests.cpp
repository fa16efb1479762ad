// Partial patches built from git's bytes, and single lines staged and unstaged in real repositories.
#include "git/GitTesting.h"
#include "git/LineStager.h"

namespace qv::git {
namespace {

using testing::writeFile;

std::expected<std::string, PartialPatchFailure> build(const std::string& diff, LineSelection selection,
                                                      StagingDirection direction = StagingDirection::stage) {
  auto patch = PartialPatch::build(std::span(reinterpret_cast<const std::uint8_t*>(diff.data()), diff.size()),
                                   selection, direction);
  if (!patch) return std::unexpected(patch.error());
  return std::string(patch->asText());
}

const std::string header = "diff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n";

TEST(PartialPatch, HunksOffsetsAndMarkers) {
  const std::string diff = header +
                           "@@ -10,3 +10,4 @@ fn\n c1\n c2\n+new\n c3\n"
                           "@@ -20,3 +21,1 @@\n k\n-r1\n-r2\n";
  auto patch = build(diff, {{21}, {12}});
  ASSERT_TRUE(patch.has_value());
  EXPECT_EQ(*patch, "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -10,3 +10,4 @@ fn\n c1\n c2\n+new\n c3\n"
                    "@@ -20,3 +21,2 @@\n k\n-r1\n r2\n");
  EXPECT_EQ(build(diff, {}).error(), PartialPatchFailure::invalidSelection);
  EXPECT_EQ(build(diff, {{}, {99}}).error(), PartialPatchFailure::invalidSelection);

  // "a", "b" without a final line feed becoming "a", "b", "c".
  const std::string noNewline = header + "@@ -1,2 +1,3 @@\n a\n-b\n\\ No newline at end of file\n+b\n+c\n"
                                         "\\ No newline at end of file\n";
  EXPECT_EQ(build(noNewline, {{}, {3}}).error(), PartialPatchFailure::invalidSelection);
  auto last = build(noNewline, {{2}, {2, 3}});
  ASSERT_TRUE(last.has_value());
  EXPECT_NE(last->find("+c\n\\ No newline at end of file\n"), std::string::npos);

  EXPECT_EQ(build(header + "@@ -1 +1 @@\n-a\r\n+b\r\n", {{1}, {1}}).value(),
            "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,1 +1,1 @@\n-a\r\n+b\r\n");
  for (const std::string& unsupported :
       {std::string("diff --git a/a b/b\nsimilarity index 90%\nrename from a\nrename to b\n--- a/a\n+++ b/b\n"
                    "@@ -1 +1 @@\n-a\n+b\n"),
        std::string("diff --git a/f b/f\nBinary files a/f and b/f differ\n"),
        std::string("diff --git a/s b/s\nindex 1..2 160000\n--- a/s\n+++ b/s\n@@ -1 +1 @@\n-Subproject x\n+Subproject y\n"),
        header + "@@ -1,5 +1,1 @@\n-a\n+b\n"})
    EXPECT_EQ(build(unsupported, {{1}, {1}}).error(), PartialPatchFailure::unsupported) << unsupported;
}

TEST(PartialPatch, NewAndDeletedFiles) {
  const std::string created = "diff --git a/n b/n\nnew file mode 100644\nindex 0..1\n--- /dev/null\n+++ b/n\n"
                              "@@ -0,0 +1,5 @@\n+1\n+2\n+3\n+4\n+5\n";
  EXPECT_EQ(build(created, {{}, {1, 2}}).value(),
            "diff --git a/n b/n\nnew file mode 100644\n--- /dev/null\n+++ b/n\n@@ -0,0 +1,2 @@\n+1\n+2\n");
  auto partly = build(created, {{}, {1}}, StagingDirection::unstage);
  EXPECT_EQ(partly.value(), "diff --git a/n b/n\n--- a/n\n+++ b/n\n@@ -1,4 +1,5 @@\n+1\n 2\n 3\n 4\n 5\n");
  EXPECT_NE(build(created, {{}, {1, 2, 3, 4, 5}}, StagingDirection::unstage)->find("new file mode"), std::string::npos);
  const std::string deleted = "diff --git a/d b/d\ndeleted file mode 100644\n--- a/d\n+++ /dev/null\n"
                              "@@ -1,2 +0,0 @@\n-x\n-y\n";
  EXPECT_EQ(build(deleted, {{1}, {}}).value(), "diff --git a/d b/d\n--- a/d\n+++ b/d\n@@ -1,2 +1,1 @@\n-x\n y\n");
}

class LineStagerTest : public testing::GitTest {
 protected:
  std::string fingerprint(const std::filesystem::path& repo, const std::string& path, bool staged) {
    auto diff = await(DiffReader(runner_).diff(path, staged, repo.string()));
    return diff->fingerprint.value_or("");
  }
};

TEST_F(LineStagerTest, StagingAndUnstagingPickedLines) {
  auto repo = repository();
  sh(repo, "printf 'a\\nb\\nc\\n' > f && git add f && git commit -qm f && printf 'a\\nB\\nc\\nd\\n' > f");
  LineStager stager(runner_);
  auto seen = fingerprint(repo, "f", false);
  ASSERT_TRUE(await(stager.stage("f", {{}, {4}}, StagingDirection::stage, seen, repo.string())).has_value());
  EXPECT_EQ(shOutput(repo, "git show :f"), "a\nb\nc\nd");

  auto staged = fingerprint(repo, "f", true);
  ASSERT_TRUE(await(stager.stage("f", {{}, {4}}, StagingDirection::unstage, staged, repo.string())).has_value());
  EXPECT_EQ(shOutput(repo, "git show :f"), "a\nb\nc");

  seen = fingerprint(repo, "f", false);
  EXPECT_EQ(await(stager.stage("f", {}, StagingDirection::stage, seen, repo.string())).error(),
            GitFailure(GitFailureCase::invalidLineSelection{}));
  writeFile(repo / "f", "changed\n");
  EXPECT_EQ(await(stager.stage("f", {{2}, {}}, StagingDirection::stage, seen, repo.string())).error(),
            GitFailure(GitFailureCase::diffChanged{}));
  EXPECT_EQ(shOutput(repo, "git show :f"), "a\nb\nc");

  writeFile(repo / "new.txt", "1\n2\n3\n4\n5\n");
  ASSERT_TRUE(await(stager.stage("new.txt", {{}, {1, 2}}, StagingDirection::stage, fingerprint(repo, "new.txt", false),
                                 repo.string()))
                  .has_value());
  EXPECT_EQ(shOutput(repo, "git show :new.txt"), "1\n2");
}

TEST_F(LineStagerTest, TheIndexAfterEachLineStageIsExactlyWhatWasPicked) {
  struct Case {
    std::string name;
    // Committed first, then the work tree changed.
    std::string committed;
    std::string changed;
    std::string path;
    LineSelection selection;
    // `git diff --cached` without its index lines.
    std::string cached;
  };
  const Case cases[] = {
      {"new file, first two lines", "true", "printf '1\\n2\\n3\\n4\\n5\\n' > n", "n", {{}, {1, 2}},
       "diff --git a/n b/n\nnew file mode 100644\n--- /dev/null\n+++ b/n\n@@ -0,0 +1,2 @@\n+1\n+2"},
      {"deleted file, first line", "printf 'x\\ny\\n' > d", "rm d", "d", {{1}, {}},
       "diff --git a/d b/d\n--- a/d\n+++ b/d\n@@ -1,2 +1 @@\n-x\n y"},
      {"missing final newline", "printf 'a\\nb' > f", "printf 'a\\nb\\nc' > f", "f", {{2}, {2, 3}},
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,3 @@\n a\n-b\n\\ No newline at end of file\n+b\n+c\n"
       "\\ No newline at end of file"},
      {"carriage returns", "printf 'a\\r\\nb\\r\\n' > f", "printf 'A\\r\\nb\\r\\nc\\r\\n' > f", "f", {{1}, {1}},
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-a\r\n+A\r\n b\r"},
      {"second hunk after an untaken first", "seq 1 30 > f", "seq 1 30 | sed -e '11a new' -e '21,22d' > f", "f",
       {{21}, {}}, "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -18,7 +18,6 @@\n 18\n 19\n 20\n-21\n 22\n 23\n 24"},
      {"both hunks, one line each", "seq 1 30 > f", "seq 1 30 | sed -e '11a new' -e '21,22d' > f", "f",
       {{22}, {12}},
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -9,6 +9,7 @@\n 9\n 10\n 11\n+new\n 12\n 13\n 14\n"
       "@@ -19,7 +20,6 @@\n 19\n 20\n 21\n-22\n 23\n 24\n 25"},
  };
  for (const auto& item : cases) {
    auto repo = repository("repo-" + std::to_string(&item - cases));
    sh(repo, item.committed + " && git add -A && git commit -qm base --allow-empty && " + item.changed);
    LineStager stager(runner_);
    auto staged = await(stager.stage(item.path, item.selection, StagingDirection::stage,
                                     fingerprint(repo, item.path, false), repo.string()));
    ASSERT_TRUE(staged.has_value()) << item.name;
    EXPECT_EQ(shOutput(repo, "git diff --cached | grep -v '^index '"), item.cached) << item.name;
  }
}

TEST_F(LineStagerTest, AConvertedDiffCannotBeStagedLineByLine) {
  auto repo = repository();
  sh(home(), "git config --global diff.upper.textconv 'tr a-z A-Z <'");
  sh(repo, "echo 'a.txt diff=upper' > .gitattributes && printf 'two\\n' > a.txt");
  LineStager stager(runner_);
  EXPECT_EQ(await(stager.stage("a.txt", {{}, {1}}, StagingDirection::stage, fingerprint(repo, "a.txt", false),
                               repo.string()))
                .error(),
            GitFailure(GitFailureCase::partialStagingUnavailable{}));
}

}  // namespace
}  // namespace qv::git
