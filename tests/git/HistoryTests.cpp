// Commit records, decorations and raw change lists, and history pages and commit details of real
// repositories.
#include "git/GitTesting.h"
#include "git/HistoryReader.h"

namespace qv::git {
namespace {

namespace ChangeKind = ParsedChangeKindCase;
using testing::writeFile;

TEST(HistoryParsing, DatesDecorationsAndRecords) {
  EXPECT_EQ(parseInternetDateTime("2024-03-01T10:00:00+02:00"), timestampFromMicroseconds(1709280000000000));
  EXPECT_EQ(parseInternetDateTime("2024-03-01T08:00:00Z"), timestampFromMicroseconds(1709280000000000));
  for (const char* bad : {"", "2024-03-01T10:00:00", "2024-02-30T10:00:00Z", "2024-03-01 10:00:00Z", "yesterday"})
    EXPECT_EQ(parseInternetDateTime(bad), std::nullopt) << bad;

  using Ref = ParsedRef;
  EXPECT_EQ(HistoryReader::parseRefs("HEAD -> refs/heads/main, tag: refs/tags/v1.0, refs/remotes/origin/main"),
            (std::vector<Ref>{{Ref::Kind::local, "main"}, {Ref::Kind::tag, "v1.0"}, {Ref::Kind::remote, "origin/main"}}));
  EXPECT_EQ(HistoryReader::parseRefs("HEAD, refs/heads/topic"),
            (std::vector<Ref>{{Ref::Kind::head, "HEAD"}, {Ref::Kind::local, "topic"}}));
  EXPECT_EQ(HistoryReader::parseRefs("refs/stash"), std::vector<Ref>{});

  const std::string fields = "abc\x1F\x1F" "Ann\x1F" "a@x\x1F" "2024-03-01T10:00:00+02:00\x1F" "Cy\x1F" "c@x\x1F"
                             "2024-03-01T10:00:00+02:00\x1F" "Subject\x1F\x1F";
  auto root = HistoryReader::parseCommit(fields + " \n\n ");
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(root->parents.empty());
  EXPECT_EQ(root->body, std::nullopt);
  auto cut = HistoryReader::parseCommit(fields + "first\x1Fsecond");
  EXPECT_EQ(cut->body, "first");
  EXPECT_FALSE(HistoryReader::parseCommit("abc\x1F\x1F" "Ann\x1F" "a@x\x1F\x1F" "Cy\x1F" "c@x\x1F"
                                          "2024-03-01T10:00:00Z\x1FS\x1F\x1F"));
}

TEST(HistoryParsing, RawChangeLists) {
  const std::vector<std::string> tokens = {
      ":100644 100644 aaa bbb M", "src/a.c", "\n:100644 100644 aaa bbb R087", "old.c", "new.c",
      "::100644 100644 100644 aaa bbb ccc MM", "merged.c", "not a head", ":100644 100644 aaa bbb C"};
  const std::vector<ParsedChange> expected = {{"src/a.c", ChangeKind::modified{}, false},
                                              {"new.c", ChangeKind::renamed{"old.c"}, false}};
  EXPECT_EQ(parseRawChanges(tokens), expected);

  EXPECT_EQ(HistoryReader::exitFailure(128, "fatal: ambiguous argument 'nope': unknown revision", "nope"),
            GitFailure(GitFailureCase::invalidRevision{"nope"}));
  EXPECT_EQ(HistoryReader::exitFailure(128, "fatal: not a git repository", std::nullopt),
            GitFailure(GitFailureCase::notARepository{}));
  EXPECT_EQ(HistoryReader::exitFailure(2, "other", std::nullopt), GitFailure(GitFailureCase::commandFailed{2}));
}

TEST(HistoryParsing, PageArguments) {
  HistoryReader::PageRequest request;
  request.limit = 0;
  request.author = "";
  auto plain = HistoryReader::pageArguments(request);
  EXPECT_EQ(std::vector<std::string>(plain.begin() + 4, plain.end()), std::vector<std::string>{"--max-count=1"});
  request = {};
  request.limit = 5;
  request.skip = 10;
  request.author = "Ann";
  request.messageContains = "fix";
  request.graph = true;
  request.revision = "0123";
  request.path = "*";
  auto full = HistoryReader::pageArguments(request);
  const std::vector<std::string> tail = {"--max-count=5", "--skip=10", "--topo-order", "--all", "--author=Ann",
                                         "--grep=fix", "--all-match", "--fixed-strings", "0123", "--", ":(literal)*"};
  EXPECT_EQ(std::vector<std::string>(full.begin() + 4, full.end()), tail);
}

class HistoryReaderTest : public testing::GitTest {};

TEST_F(HistoryReaderTest, PagesFiltersAndDetails) {
  auto repo = repository();
  sh(repo, "printf 'star\\n' > '*' && git add '*' && git commit -qm 'add star' && "
           "git mv a.txt moved.txt && git commit -qm 'move a' -m \"$(printf 'body\\037tail')\" && "
           "git tag v1 && printf 'x\\n' > x.txt && git add x.txt && GIT_AUTHOR_NAME=Bo git commit -qm 'fix it'");
  HistoryReader reader(runner_);
  HistoryReader::PageRequest request;
  request.limit = 2;
  auto first = await(reader.page(request, repo.string()));
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->commits.size(), 2u);
  EXPECT_EQ(first->nextOffset, 2);
  EXPECT_EQ(first->commits[0].summary, "fix it");
  EXPECT_EQ(first->commits[0].authorName, "Bo");
  EXPECT_EQ(first->commits[0].refs, (std::vector<ParsedRef>{{ParsedRef::Kind::local, "main"}}));
  EXPECT_EQ(first->commits[1].body, "body");
  EXPECT_EQ(first->commits[1].refs, (std::vector<ParsedRef>{{ParsedRef::Kind::tag, "v1"}}));
  EXPECT_EQ(first->commits[1].authorDate, timestampFromMicroseconds(1709280000000000));
  request.skip = 2;
  auto last = await(reader.page(request, repo.string()));
  EXPECT_EQ(last->commits.size(), 2u);
  request.skip = 3;
  EXPECT_EQ(await(reader.page(request, repo.string()))->nextOffset, std::nullopt);

  HistoryReader::PageRequest filtered;
  filtered.author = "Bo";
  filtered.messageContains = "fix";
  EXPECT_EQ(await(reader.page(filtered, repo.string()))->commits.size(), 1u);
  HistoryReader::PageRequest star;
  star.path = "*";
  auto starred = await(reader.page(star, repo.string()));
  ASSERT_EQ(starred->commits.size(), 1u);
  EXPECT_EQ(starred->commits[0].summary, "add star");
  HistoryReader::PageRequest fromTag;
  fromTag.revision = "v1";
  EXPECT_EQ(await(reader.page(fromTag, repo.string()))->commits.size(), 3u);

  auto details = await(reader.details("HEAD~1", repo.string()));
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(details->first.summary, "move a");
  EXPECT_EQ(details->second, (std::vector<ParsedChange>{{"moved.txt", ChangeKind::renamed{"a.txt"}, false}}));
}

TEST_F(HistoryReaderTest, RevisionsThatAreNoCommitsAreRefusedBeforeGitRunsThem) {
  auto repo = repository();
  HistoryReader reader(runner_);
  const auto written = home() / "written";
  const std::vector<std::string> revisions = {"-n5", "--output=" + written.string(), "HEAD:a.txt", "nope", "HEAD\x01"};
  for (const auto& revision : revisions) {
    HistoryReader::PageRequest request;
    request.revision = revision;
    EXPECT_EQ(await(reader.page(request, repo.string())).error(), GitFailure(GitFailureCase::invalidRevision{revision}));
    EXPECT_EQ(await(reader.details(revision, repo.string())).error(),
              GitFailure(GitFailureCase::invalidRevision{revision}));
  }
  EXPECT_FALSE(std::filesystem::exists(written));
  EXPECT_EQ(await(reader.page({}, folder("plain").string())).error(), GitFailure(GitFailureCase::notARepository{}));
}

}  // namespace
}  // namespace qv::git
