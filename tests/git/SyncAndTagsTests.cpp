// Sync's command lines, its message classifiers and the remotes it refuses, and tag pages and comparisons.
#include "git/GitTesting.h"
#include "git/SyncRunner.h"
#include "git/TagReader.h"

namespace qv::git {
namespace {

using Progress = SyncRunner::Progress;

TEST(SyncParsing, ArgumentsProgressAndClassifiers) {
  SyncOperation fetch{SyncOperation::Kind::fetch, std::nullopt, false, std::nullopt};
  EXPECT_EQ(SyncRunner::arguments(fetch), (std::vector<std::string>{"fetch", "--progress", "--prune"}));
  SyncOperation push{SyncOperation::Kind::push, "origin", true, std::nullopt};
  EXPECT_EQ(SyncRunner::arguments(push),
            (std::vector<std::string>{"push", "--porcelain", "--progress", "--set-upstream", "origin"}));
  SyncOperation pull{SyncOperation::Kind::pull, std::nullopt, false, std::nullopt};
  EXPECT_EQ(SyncRunner::arguments(pull), (std::vector<std::string>{"pull", "--progress"}));
  pull.pullStrategy = SyncOperation::PullStrategy::rebase;
  EXPECT_EQ(SyncRunner::arguments(pull).back(), "--rebase");

  EXPECT_EQ(SyncRunner::parseProgress("Receiving objects:  45% (450/1000), 1.20 MiB | 2.00 MiB/s"),
            (Progress{SyncPhase::receiving, 450, 1000}));
  EXPECT_EQ(SyncRunner::parseProgress("Counting objects: 100% (3/3), done."), (Progress{SyncPhase::counting, 3, 3}));
  EXPECT_EQ(SyncRunner::parseProgress("Enumerating objects: 5, done."), (Progress{SyncPhase::enumerating, {}, {}}));
  EXPECT_EQ(SyncRunner::parseProgress("Writing objects: (1/2/3)"), (Progress{SyncPhase::writing, {}, {}}));
  EXPECT_EQ(SyncRunner::parseProgress("remote: Counting objects: 100% (3/3), done."), std::nullopt);
  EXPECT_EQ(SyncRunner::parseProgress("no colon"), std::nullopt);

  EXPECT_TRUE(SyncRunner::isAuthenticationFailure("fatal: could not read Username for 'https://x'"));
  EXPECT_FALSE(SyncRunner::isMergeConflict("CONFLICT (content)", SyncOperation::Kind::fetch));
  EXPECT_FALSE(SyncRunner::isMergeConflict("CONFLICT\nAuthentication failed", SyncOperation::Kind::pull));
  EXPECT_EQ(SyncRunner::rejectionCode(" ! [rejected] main -> main (fetch first)"), RemoteRejectionCode::nonFastForward);
  EXPECT_EQ(SyncRunner::rejectionCode("[remote rejected] main (pre-receive hook declined)"),
            RemoteRejectionCode::hookDeclined);
  EXPECT_EQ(SyncRunner::rejectionCode("[remote rejected] protected branch hook declined"),
            RemoteRejectionCode::protectedBranch);
  EXPECT_EQ(SyncRunner::rejectionCode("failed to push some refs"), RemoteRejectionCode::unknown);
  EXPECT_EQ(SyncRunner::rejectionCode("fatal: other"), std::nullopt);
  EXPECT_EQ(SyncRunner::updatedReferences("To /r\n*\trefs/heads/new:refs/heads/new\t[new branch]\n \trefs/heads/main:"
                                          "refs/heads/main\ta..b\n=\trefs/heads/x:refs/heads/x\t[up to date]\nDone\n"),
            (std::vector<std::string>{"refs/heads/new:refs/heads/new", "refs/heads/main:refs/heads/main"}));
}

class SyncAndTagsTest : public testing::GitTest {
 protected:
  GitRepository handle(const std::filesystem::path& root) { return {root.string(), (root / ".git").string()}; }
};

TEST_F(SyncAndTagsTest, RemotesOutsideTheRepositorysNetworkRemotesAreRefused) {
  auto other = repository("other");
  sh(other, "git checkout -qb secret && printf 's\\n' > s.txt && git add s.txt && git commit -qm s");
  const auto marker = home() / "marker";
  auto repo = repository();
  // Configured remotes that git itself must refuse: a local path, file:// and ext::.
  sh(repo, "git remote add origin " + testing::quoted(other.string()) + " && git remote add viafile " +
               testing::quoted("file://" + other.string()) + " && git remote add viaext " +
               testing::quoted("ext::sh -c touch% " + marker.string()) + " && git config push.autoSetupRemote true");
  SyncRunner sync(runner_);
  struct Case {
    std::optional<std::string> remote;
    std::string reported;
  };
  const Case cases[] = {
      {other.string(), other.string()},
      {"/tmp/other", "/tmp/other"},
      {"file://" + other.string(), "file://" + other.string()},
      {"ext::sh -c touch% " + marker.string(), "ext::sh -c touch% " + marker.string()},
      {"--upload-pack=touch " + marker.string(), "--upload-pack=touch " + marker.string()},
      {"", ""},
      {"origin", "origin"},
      {std::nullopt, "origin"},
      {"viafile", "viafile"},
      {"viaext", "viaext"},
  };
  for (const auto kind : {SyncOperation::Kind::fetch, SyncOperation::Kind::pull, SyncOperation::Kind::push})
    for (const auto& item : cases) {
      auto outcome = await(sync.run({kind, item.remote, false, std::nullopt}, handle(repo), {}));
      ASSERT_FALSE(outcome.has_value()) << item.reported;
      EXPECT_EQ(outcome.error(), GitFailure(GitFailureCase::unknownRemote{item.reported})) << item.reported;
    }
  EXPECT_FALSE(std::filesystem::exists(marker));
  // git may empty FETCH_HEAD before it is refused; nothing is ever written to it.
  EXPECT_EQ(testing::readFile(repo / ".git" / "FETCH_HEAD"), "");
  EXPECT_EQ(shOutput(repo, "git for-each-ref --format='%(refname)'"), "refs/heads/main");
  EXPECT_EQ(shOutput(other, "git for-each-ref --format='%(refname)' refs/heads"), "refs/heads/main\nrefs/heads/secret");

  TagReader reader(runner_);
  for (const std::string remote : {"origin", "viafile", "viaext"})
    EXPECT_EQ(await(reader.remoteTags(remote, handle(repo))).error(), GitFailure(GitFailureCase::unknownRemote{remote}));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(TagParsing, RecordsEmailsTruncationAndComparison) {
  std::vector<std::string> fields(20);
  fields[0] = "refs/tags/v1";
  fields[1] = "tag";
  fields[3] = "commit";
  fields[4] = "abc";
  fields[5] = "";
  fields[6] = " <t@x> ";
  fields[7] = "2024-05-01T10:20:30+02:00";
  fields[12] = "Ann";
  fields[13] = "<a@x>";
  fields[14] = "2024-05-01T10:20:30Z";
  fields[15] = "2024-05-01T10:20:30Z";
  fields[16] = "Subject of commit";
  fields[17] = "-----BEGIN PGP SIGNATURE-----";
  fields[18] = "Release";
  fields[19] = "Body\x1Fwith separator\n";
  std::string record = "\n";
  for (std::size_t index = 0; index < fields.size(); ++index) record += (index ? "\x1F" : "") + fields[index];
  auto tag = TagReader::parseTagRecord(record);
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(tag->name, "v1");
  EXPECT_EQ(tag->message, "Release\n\nBody\x1Fwith separator");
  EXPECT_EQ(tag->taggerName, std::nullopt);
  EXPECT_EQ(tag->taggerEmail, "t@x");
  EXPECT_TRUE(tag->isSigned);
  ASSERT_TRUE(tag->commit.has_value());
  EXPECT_EQ(tag->commit->authorEmail, "a@x");

  const std::string long20k = std::string(16383, 'a') + "é" + std::string(3615, 'b');
  auto [cut, wasCut] = TagReader::truncated(long20k, 16384);
  EXPECT_TRUE(wasCut);
  EXPECT_EQ(cut.size(), 16383u);

  auto compared = TagReader::compare("origin",
                                     {{"release-1.9", "a"}, {"release-1.10", "b"}, {"release-2.0", "c"}, {"shared", "d"}},
                                     {"local", "shared"});
  std::vector<std::string> names;
  for (const auto& remoteTag : compared.remoteOnly) names.push_back(remoteTag.name);
  EXPECT_EQ(names, (std::vector<std::string>{"release-2.0", "release-1.10", "release-1.9"}));
  EXPECT_EQ(compared.localOnly, std::vector<std::string>{"local"});
  EXPECT_EQ(compared.remoteCount, 4);
  EXPECT_EQ(TagReader::parseRemoteTags("abc\trefs/tags/v1\n\tdef\trefs/tags/v2\nghi\trefs/heads/x\nbad\n"),
            (std::vector<ParsedRemoteTag>{{"v1", "abc"}, {"v2", "def"}}));
}

TEST_F(SyncAndTagsTest, TagPagesAndRemoteComparison) {
  auto repo = repository();
  TagReader reader(runner_);
  auto none = await(reader.tags(std::nullopt, 5, 0, handle(repo)));
  EXPECT_EQ(*none, ParsedTagPage{});
  sh(repo, "for n in 1 2 3 4 5 6 7 8 9 10 11; do GIT_COMMITTER_DATE=2024-03-$(printf %02d $n)T10:00:00Z "
           "git tag -a build-rc$n -m \"Release $n\"; done && git tag light");
  auto first = await(reader.tags(std::string(" RC "), 5, 5, handle(repo)));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->totalCount, 11);
  EXPECT_EQ(first->nextOffset, 10);
  ASSERT_EQ(first->tags.size(), 5u);
  EXPECT_EQ(first->tags[0].name, "build-rc6");
  EXPECT_EQ(first->tags[0].message, "Release 6");
  EXPECT_EQ(first->tags[0].taggerName, "Cy Committer");
  EXPECT_EQ(first->tags[0].commit->summary, "first");
  auto beyond = await(reader.tags(std::nullopt, 0, 50, handle(repo)));
  EXPECT_EQ(beyond->totalCount, 12);
  EXPECT_TRUE(beyond->tags.empty());
  auto single = await(reader.tags(std::string("light"), 500, -3, handle(repo)));
  ASSERT_EQ(single->tags.size(), 1u);
  EXPECT_FALSE(single->tags[0].isAnnotated);
  EXPECT_EQ(single->tags[0].message, std::nullopt);

  EXPECT_EQ(*await(reader.remoteTags(std::nullopt, handle(repo))), ParsedRemoteTags{});
  sh(repo, "git remote add upstream git://127.0.0.1:9/none.git");
  EXPECT_EQ(await(reader.remoteTags(std::string("nope"), handle(repo))).error(),
            GitFailure(GitFailureCase::unknownRemote{"nope"}));
}

}  // namespace
}  // namespace qv::git
