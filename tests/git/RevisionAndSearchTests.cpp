// Trees, files and changes at revisions, and commit search, on real repositories.
#include "git/CommitSearcher.h"
#include "git/GitTesting.h"
#include "git/RevisionReader.h"

namespace qv::git {
namespace {

namespace Kind = ParsedChangeKindCase;
using testing::writeFile;

TEST(RevisionParsing, TreeRecordsAndFileContents) {
  using namespace std::string_literals;
  const std::string listing = "100644 blob aaa      42\tsrc/app/main.c\0"
                              "120000 blob bbb       7\tlink\0"
                              "040000 tree ccc       -\tsrc\0"
                              "160000 commit ddd       -\tlib\0"
                              "no tab here\0"
                              "100644 blob eee\tshort head\0"s;
  auto entries = RevisionReader::parseTree(std::span(reinterpret_cast<const std::uint8_t*>(listing.data()), listing.size()));
  const std::vector<RevisionEntry> expected = {{"main.c", "src/app/main.c", RevisionEntryKind::file, 42, "aaa"},
                                               {"link", "link", RevisionEntryKind::symlink, 7, "bbb"},
                                               {"src", "src", RevisionEntryKind::directory, std::nullopt, "ccc"},
                                               {"lib", "lib", RevisionEntryKind::submodule, std::nullopt, "ddd"}};
  EXPECT_EQ(entries, expected);

  Bytes lateNul;
  lateNul.data.assign(9000, 'a');
  lateNul.data[8500] = 0;
  EXPECT_EQ(RevisionReader::fileContents(lateNul).isBinary, false);
  lateNul.data[10] = 0;
  EXPECT_EQ(RevisionReader::fileContents(lateNul), (RevisionFileContents{std::nullopt, true, false, 9000}));
  Bytes whole;
  whole.data.assign(8388608, 'x');
  EXPECT_TRUE(RevisionReader::fileContents(whole).text.has_value());
  whole.data.push_back('x');
  EXPECT_EQ(RevisionReader::fileContents(whole), (RevisionFileContents{std::nullopt, false, true, 8388609}));
  EXPECT_EQ(RevisionReader::fileContents(Bytes::fromText("caf\xE9")).text, "caf\xEF\xBF\xBD");
}

class RevisionReaderTest : public testing::GitTest {};

TEST_F(RevisionReaderTest, TreesFilesAndChangesAtRevisions) {
  auto repo = repository();
  sh(repo, "mkdir -p 'sr c' empty && printf 'x\\n' > 'sr c/f' && printf 'y\\n' > '*' && ln -s a.txt link && "
           "git add -A && git commit -qm tree && git mv a.txt b.txt && git commit -qm move");
  RevisionReader reader(runner_);
  auto top = await(reader.entries(std::nullopt, "HEAD", repo.string()));
  ASSERT_TRUE(top.has_value());
  std::vector<std::string> names;
  for (const auto& entry : *top) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"*", "b.txt", "link", "sr c"}));
  auto folder = await(reader.entries(std::string("sr c"), "HEAD", repo.string()));
  ASSERT_EQ(folder->size(), 1u);
  EXPECT_EQ(folder->at(0).path, "sr c/f");
  EXPECT_EQ(await(reader.entries(std::string("b.txt"), "HEAD", repo.string()))->size(), 0u);
  EXPECT_EQ(await(reader.entries(std::string("gone"), "HEAD", repo.string())).error(),
            GitFailure(GitFailureCase::pathMissingInRevision{"gone", "HEAD"}));

  auto file = await(reader.contents("b.txt", "HEAD", repo.string()));
  EXPECT_EQ(*file, (RevisionFileContents{"one\n", false, false, 4}));
  EXPECT_EQ(await(reader.contents("b.txt", "HEAD~1", repo.string())).error(),
            GitFailure(GitFailureCase::pathMissingInRevision{"b.txt", "HEAD~1"}));

  auto changes = await(reader.changes("HEAD", "HEAD~1", repo.string()));
  EXPECT_EQ(*changes, (std::vector<ParsedChange>{{"b.txt", Kind::renamed{"a.txt"}, false}}));

  const auto written = home() / "written";
  for (const std::string& revision : {std::string("--output=") + written.string(), std::string("HEAD:a.txt"),
                                     std::string("HEAD^{tree}"), std::string("nope")}) {
    EXPECT_EQ(await(reader.contents("b.txt", revision, repo.string())).error(),
              GitFailure(GitFailureCase::invalidRevision{revision}));
    EXPECT_EQ(await(reader.entries(std::nullopt, revision, repo.string())).error(),
              GitFailure(GitFailureCase::invalidRevision{revision}));
    EXPECT_EQ(await(reader.changes("HEAD", revision, repo.string())).error(),
              GitFailure(GitFailureCase::invalidRevision{revision}));
  }
  EXPECT_FALSE(std::filesystem::exists(written));
}

TEST(CommitSearchParsing, IdsArgumentsAndBranchLines) {
  for (const char* id : {"abcd", "ABCDEF0123", "\xEF\xBC\x91\xEF\xBC\xA2\xEF\xBD\x83\xEF\xBC\x94"})
    EXPECT_TRUE(CommitSearcher::looksLikeCommitID(id)) << id;
  for (const char* id : {"abc", "abcg", "", "0123456789012345678901234567890123456789a"})
    EXPECT_FALSE(CommitSearcher::looksLikeCommitID(id)) << id;
  auto message = CommitSearcher::messageSearchArguments("fix", CommitSearchScope::allBranches, 0);
  EXPECT_EQ(std::vector<std::string>(message.begin() + 4, message.end()),
            (std::vector<std::string>{"--max-count=1", "--all", "--regexp-ignore-case", "--grep=fix", "--all-match",
                                      "--fixed-strings"}));
  auto author = CommitSearcher::authorSearchArguments("Ann", CommitSearchScope::currentBranch, 5);
  EXPECT_EQ(std::vector<std::string>(author.begin() + 4, author.end()),
            (std::vector<std::string>{"--max-count=5", "--regexp-ignore-case", "--author=Ann", "--fixed-strings"}));
  EXPECT_EQ(CommitSearcher::branchNames("refs/heads/main\nrefs/remotes/origin/main\nrefs/remotes/origin/HEAD\n\n"),
            (std::vector<std::string>{"main", "origin/main"}));
}

class CommitSearcherTest : public testing::GitTest {};

TEST_F(CommitSearcherTest, NamedCommitComesFirstAndMatchesAreMergedOnce) {
  auto repo = repository();
  sh(repo, "git commit -q --allow-empty -m 'Ünïcode fix by Bo' && "
           "GIT_COMMITTER_DATE=2024-04-01T10:00:00Z GIT_AUTHOR_NAME='Fixer' git commit -q --allow-empty -m 'newer' && "
           "git checkout -qb side && GIT_COMMITTER_DATE=2024-05-01T10:00:00Z git commit -q --allow-empty -m 'side fix'");
  const std::string first = shOutput(repo, "git rev-list --max-parents=0 HEAD");
  CommitSearcher searcher(runner_, HistoryReader(runner_));
  auto blank = await(searcher.search(" \n ", CommitSearchScope::currentBranch, 10, repo.string()));
  EXPECT_TRUE(blank->empty());

  auto named = await(searcher.search(first.substr(0, 7), CommitSearchScope::currentBranch, 1, repo.string()));
  ASSERT_EQ(named->size(), 1u);
  EXPECT_EQ(named->at(0).commit.id, first);
  EXPECT_EQ(named->at(0).branches, (std::vector<std::string>{"main", "side"}));

  auto fixes = await(searcher.search("FIX", CommitSearchScope::currentBranch, 10, repo.string()));
  std::vector<std::string> summaries;
  for (const auto& match : *fixes) summaries.push_back(match.commit.summary);
  EXPECT_EQ(summaries, (std::vector<std::string>{"side fix", "newer", "Ünïcode fix by Bo"}));
  auto folded = await(searcher.search("üNÏCODE", CommitSearchScope::allBranches, 10, repo.string()));
  ASSERT_EQ(folded->size(), 1u);
  EXPECT_EQ(folded->at(0).commit.summary, "Ünïcode fix by Bo");

  sh(repo, "for n in 1 2 3 4 5 6 7 8 9 10 11; do git commit -q --allow-empty -m \"batch $n\"; done");
  auto batch = await(searcher.search("batch", CommitSearchScope::currentBranch, 20, repo.string()));
  ASSERT_EQ(batch->size(), 11u);
  EXPECT_EQ(batch->at(9).branches, std::vector<std::string>{"side"});
  EXPECT_EQ(batch->at(10).branches, std::nullopt);
}

}  // namespace
}  // namespace qv::git
