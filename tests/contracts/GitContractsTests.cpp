// Git payloads: repository addressing, keys left out rather than null, identities, derived values and the
// domain conversions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ContractTestSupport.h"
#include "contracts/GitConflictContracts.h"
#include "contracts/GitDiffContracts.h"
#include "contracts/GitHistoryContracts.h"
#include "contracts/GitRemoteContracts.h"
#include "contracts/GitRepositoryContracts.h"
#include "contracts/GitRevisionContracts.h"
#include "contracts/GitStorageAndSearchContracts.h"
#include "contracts/GitTagContracts.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

const qv::Uuid workspace = testing::uuid("9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A");
const RepositoryRefDTO root{workspace, {}};
const RepositoryRefDTO nested{workspace, {"services", "api"}};

GitBranchDTO branch(std::string name, bool isRemote) {
  return {std::move(name), isRemote, !isRemote, std::nullopt, std::nullopt, std::nullopt};
}

TEST(GitAddressing, AbsentAndEmptyRepositoryBothAddressTheWorkspaceRoot) {
  const auto absent = fromJson<GitStatusRequest>(testing::golden("git", "GitStatusRequest.root"));
  const auto empty = fromJson<GitSyncRequest>(
      R"({"workspace":"9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A","repository":[],"kind":"fetch","setUpstream":false,"token":""})");
  ASSERT_TRUE(absent && empty);
  EXPECT_EQ(absent->repository, std::nullopt);
  EXPECT_EQ(empty->repository, std::vector<std::string>{});
  EXPECT_EQ(ref(*absent), root);
  EXPECT_EQ(ref(*empty), root);
  EXPECT_TRUE(ref(*empty).isWorkspaceRoot());
  EXPECT_FALSE(nested.isWorkspaceRoot());
}

TEST(GitAddressing, TheAddressingFormWritesAnEmptyPathAsAbsent) {
  GitStatusRequest refresh{};
  refresh.refresh = true;
  EXPECT_EQ(jsonText(addressed(root, refresh)),
            R"({"workspace":"9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A","refresh":true})");
  EXPECT_EQ(jsonText(addressed(RepositoryRefDTO{workspace, {"api"}}, refresh)),
            R"({"workspace":"9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A","repository":["api"],"refresh":true})");
  // Built from a reference and read back, every request gives the same reference; the other members stay.
  GitDiffRequest diff{};
  diff.path = "a.txt";
  diff.staged = true;
  diff.repository = std::vector<std::string>{"stale"};
  for (const auto& reference : {root, nested}) {
    const auto addressedDiff = addressed(reference, diff);
    EXPECT_EQ(ref(addressedDiff), reference);
    EXPECT_EQ(addressedDiff.path, "a.txt");
    EXPECT_TRUE(addressedDiff.staged);
    EXPECT_EQ(ref(addressed(reference, GitStashRequest{})), reference);
    EXPECT_EQ(ref(addressed(reference, GitLFSRequest{})), reference);
  }
}

TEST(GitAddressing, TheRepositoryListRequestHasNoAddressAndWritesAsAnEmptyObject) {
  static_assert(!RepositoryAddressing<ListRepositoriesRequest>);
  static_assert(RepositoryAddressing<GitSubmodulesRequest> && RepositoryAddressing<GitRemotesRequest>);
  EXPECT_EQ(jsonText(ListRepositoriesRequest{}), "{}");
  EXPECT_TRUE(fromJson<ListRepositoriesRequest>("null"));
  EXPECT_FALSE(fromJson<ListRepositoriesRequest>(""));
  EXPECT_FALSE(fromJson<ListRepositoriesRequest>("{"));
}

TEST(GitPayloadKeys, AbsentOptionalsAreLeftOutNeverNull) {
  struct Case {
    std::string name;
    std::string text;
    std::string absentKey;
  };
  GitStatusDTO status{};
  status.head = "abc";
  GitDiffDTO commitDiff{};
  commitDiff.hunks.push_back(GitHunkDTO{1, 1, 1, 2, std::nullopt, {}});
  const GitTreeEntryDTO folder{"src", {"src"}, GitTreeEntryKindDTO::directory, std::nullopt, "abc"};
  const GitDiffLineDTO added{GitDiffLineDTO::Kind::added, std::nullopt, 3, "x", false};
  GitHistoryRequest history{};
  history.limit = 5;
  const std::vector<Case> cases{
      {"branch without upstream", jsonText(branch("main", false)), "upstream"},
      {"branch without counts", jsonText(branch("main", false)), "ahead"},
      {"status without upstream", jsonText(status), "upstream"},
      {"detached status", jsonText(status), "branch"},
      {"commit diff", jsonText(commitDiff), "fingerprint"},
      {"unrenamed diff", jsonText(commitDiff), "renamedFromComponents"},
      {"folder", jsonText(folder), "size"},
      {"added line", jsonText(added), "oldNumber"},
      {"stash list", jsonText(GitStashResponse{workspace, {}, std::nullopt}), "status"},
      {"no remotes", jsonText(GitRemoteTagsDTO{}), "remote"},
      {"history defaults", jsonText(history), "graph"},
      {"match without branches", jsonText(GitCommitMatchDTO{}), "branches"},
      {"progress without counts", jsonText(GitSyncProgressDTO{}), "total"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text.find("\"" + c.absentKey + "\""), std::string::npos) << c.text;
    EXPECT_EQ(c.text.find("null"), std::string::npos) << c.text;
  }
  // Present counts are written even when zero.
  auto counted = branch("main", false);
  counted.ahead = 0;
  counted.behind = 3;
  EXPECT_NE(jsonText(counted).find(R"("ahead":0,"behind":3)"), std::string::npos);
}

TEST(GitPayloadKeys, LenientReadsAreWrittenBackWhole) {
  const auto change = fromJson<GitFileChangeDTO>(R"({"pathComponents":["a"],"change":{"kind":"added"}})");
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->isSubmodule);
  EXPECT_EQ(jsonText(*change), R"({"pathComponents":["a"],"change":{"kind":"added"},"isSubmodule":false})");

  for (const auto* refs : {"", R"(,"refs":null)"}) {
    const auto commit = fromJson<GitCommitDTO>(
        std::string(R"({"id":"c","summary":"s","author":{"name":"a","email":"e","date":0},)") +
        R"("committer":{"name":"a","email":"e","date":0},"parents":[])" + refs + "}");
    ASSERT_TRUE(commit) << refs;
    EXPECT_TRUE(commit->refs.empty());
    EXPECT_NE(jsonText(*commit).find(R"("refs":[])"), std::string::npos);
  }
  // A present empty list stays present.
  const auto match = fromJson<GitCommitMatchDTO>(testing::golden("git", "GitCommitMatchDTO.emptyBranches"));
  ASSERT_TRUE(match);
  EXPECT_EQ(match->branches, std::vector<std::string>{});
}

TEST(GitPayloadKeys, TheRebaseActionContinueIsItsOwnText) {
  const auto request = fromJson<GitRebaseRequest>(testing::golden("git", "GitRebaseRequest.continue"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->action, GitRebaseRequest::Action::proceed);
  EXPECT_NE(jsonText(*request).find(R"("action":"continue")"), std::string::npos);
}

TEST(GitPayloadKeys, DatesAreWholeMillisecondsAndTheVersionCounterIsKeptWhole) {
  const GitSignatureDTO signature{"Ada", "ada@example.com", qv::timestampFromMicroseconds(1'500'000)};
  EXPECT_EQ(jsonText(signature), R"({"name":"Ada","email":"ada@example.com","date":1500})");
  const auto status = fromJson<GitStatusDTO>(testing::golden("git", "GitStatusDTO.busy"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stateVersion.value, 18'446'744'073'709'551'615ULL);
}

TEST(GitIdentities, PathHunkAndBranchIdentities) {
  const std::vector<std::string> twoDeep{"assets", "video.mov"};
  EXPECT_EQ((GitLFSObjectDTO{twoDeep, 1, "oid", true}.id()), "assets/video.mov");
  EXPECT_EQ((GitLFSObjectDTO{{"video.mov"}, 1, "oid", true}.id()), "video.mov");
  EXPECT_EQ((GitFileChangeDTO{twoDeep, {}, false}.id()), "assets/video.mov");
  EXPECT_EQ((GitUntrackedDTO{{"notes"}, true}.id()), "notes");
  EXPECT_EQ(
      (GitSubmoduleDTO{twoDeep, "lib", std::nullopt, "c", std::nullopt, GitSubmoduleStateDTO::current}.id()),
      "assets/video.mov");
  EXPECT_EQ((GitTreeEntryDTO{"c", {"a", "b", "c"}, GitTreeEntryKindDTO::file, 1, "oid"}.id()), "a/b/c");

  struct HunkCase {
    std::int64_t oldStart, oldCount, newStart, newCount;
    std::string id;
  };
  for (const auto& c : {HunkCase{1, 3, 1, 4, "1-1"}, HunkCase{10, 0, 12, 5, "10-12"},
                        HunkCase{0, 0, 1, 1, "0-1"}, HunkCase{10, 7, 12, 1, "10-12"}})
    EXPECT_EQ((GitHunkDTO{c.oldStart, c.oldCount, c.newStart, c.newCount, std::nullopt, {}}.id()), c.id);

  EXPECT_EQ(branch("main", false).id(), "local:main");
  EXPECT_EQ(branch("main", true).id(), "remote:main");
  EXPECT_EQ(branch("origin/main", true).id(), "remote:origin/main");
}

TEST(GitIdentities, NamedAndCommitIdentities) {
  GitCommitMatchDTO match{};
  match.commit.id = "abc123";
  EXPECT_EQ(match.id(), "abc123");
  EXPECT_EQ((GitStashEntryDTO{2, "def456", "WIP", std::nullopt, {}}.id()), "def456");
  GitTagDTO tag{};
  tag.name = "v1.0";
  EXPECT_EQ(tag.id(), "v1.0");
  EXPECT_EQ((GitRemoteTagDTO{"v2.0", "abc"}.id()), "v2.0");
  EXPECT_EQ((GitRemoteDTO{"origin", "u", std::nullopt, std::nullopt}.id()), "origin");
  EXPECT_EQ((RepositoryDTO{nested, "api", "Projects", std::nullopt, {}}.id()), nested);
}

TEST(GitDerivedValues, MergeCommitsAndCommitDates) {
  struct Case {
    std::vector<std::string> parents;
    bool isMerge;
  };
  GitCommitDTO commit{};
  for (const auto& c :
       {Case{{}, false}, Case{{"a"}, false}, Case{{"a", "b"}, true}, Case{{"a", "b", "c"}, true}}) {
    commit.parents = c.parents;
    EXPECT_EQ(commit.isMerge(), c.isMerge) << c.parents.size();
  }
  commit.author = {"a", "a@x", testing::sampleTime()};
  commit.committer = {"c", "c@x", testing::sampleTime(60'000)};
  EXPECT_EQ(commit.date(), testing::sampleTime(60'000));
}

TEST(GitDerivedValues, PrimaryRemote) {
  const auto remotes = [](std::vector<std::string> names) {
    GitRemotesDTO list{workspace, {}};
    for (auto& name : names) list.remotes.push_back(GitRemoteDTO{name, "u", std::nullopt, std::nullopt});
    return list;
  };
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> primary;
  };
  for (const auto& c : {Case{{"upstream", "origin"}, "origin"}, Case{{"upstream", "fork"}, "upstream"},
                        Case{{"fork", "Origin"}, "fork"}, Case{{}, std::nullopt}}) {
    const auto primary = remotes(c.names).primary();
    EXPECT_EQ(primary ? std::optional(primary->name) : std::nullopt, c.primary);
  }
}

TEST(GitDerivedValues, LargeFilesTagDatesAndCleanStatus) {
  struct LFSCase {
    std::optional<std::string> version;
    std::size_t listed;
    std::int64_t totalCount;
    bool isAvailable, isTruncated;
  };
  for (const auto& c : {LFSCase{std::nullopt, 0, 0, false, false}, LFSCase{"3.3.0", 500, 750, true, true},
                        LFSCase{"3.3.0", 2, 2, true, false}}) {
    GitLFSDTO storage{};
    storage.version = c.version;
    storage.objects.resize(c.listed);
    storage.totalCount = c.totalCount;
    EXPECT_EQ(storage.isAvailable(), c.isAvailable);
    EXPECT_EQ(storage.isTruncated(), c.isTruncated);
  }

  const GitSignatureDTO tagger{"t", "t@x", testing::sampleTime(1)};
  const GitTagCommitDTO commit{"c", "s", {"a", "a@x", testing::sampleTime(2)}, testing::sampleTime(3)};
  GitTagDTO tag{};
  EXPECT_EQ(tag.date(), std::nullopt);
  tag.commit = commit;
  EXPECT_EQ(tag.date(), testing::sampleTime(3));
  tag.tagger = tagger;
  EXPECT_EQ(tag.date(), testing::sampleTime(1));

  GitStatusDTO status{};
  status.workspace = workspace;
  status.repositoryPath = {"api"};
  status.operation = GitOperationStateDTO::rebasing;
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(status.ref(), (RepositoryRefDTO{workspace, {"api"}}));
  status.conflicted.push_back({"a"});
  EXPECT_FALSE(status.isClean());
}

TEST(GitDomainConversions, SyncRequestsPhasesAndStashActions) {
  const GitSyncRequest pull{
      workspace, std::nullopt, GitSyncRequest::Kind::pull, "origin", false, std::nullopt, ""};
  EXPECT_EQ(pull.domainValue(),
            (domain::SyncOperation{domain::SyncOperation::Kind::pull, "origin", false, std::nullopt}));
  GitSyncRequest rebasing = pull;
  rebasing.pullStrategy = GitPullStrategyDTO::rebase;
  EXPECT_TRUE(rebasing.domainValue().rebases());
  GitSyncRequest push{workspace,    std::nullopt, GitSyncRequest::Kind::push, std::nullopt, true,
                      std::nullopt, "t"};
  EXPECT_EQ(push.domainValue(),
            (domain::SyncOperation{domain::SyncOperation::Kind::push, std::nullopt, true, std::nullopt}));

  for (const auto phase : qv::allCases<domain::SyncPhase>()) EXPECT_EQ(toDomain(toDTO(phase)), phase);
  for (const auto state : qv::allCases<domain::GitOperationState>()) EXPECT_EQ(toDomain(toDTO(state)), state);
  EXPECT_EQ(toDTO(domain::GitOperationState::cherryPicking), GitOperationStateDTO::cherryPicking);

  using Action = GitStashRequest::Action;
  const auto stash = [](Action action, std::optional<std::int64_t> index,
                        std::optional<std::string> message) {
    return GitStashRequest{workspace, std::nullopt, action, index, message, "t"}.stashAction();
  };
  EXPECT_EQ(stash(Action::apply, std::nullopt, std::nullopt),
            domain::StashAction(domain::StashActionCase::apply{0}));
  EXPECT_EQ(stash(Action::pop, 1, std::nullopt), domain::StashAction(domain::StashActionCase::pop{1}));
  EXPECT_EQ(stash(Action::drop, 2, std::nullopt), domain::StashAction(domain::StashActionCase::drop{2}));
  EXPECT_EQ(stash(Action::push, 2, "m"), domain::StashAction(domain::StashActionCase::push{"m"}));
  EXPECT_EQ(stash(Action::list, 2, "m"), domain::StashAction(domain::StashActionCase::list{}));
}

TEST(GitDomainConversions, SignaturesRefsUpstreamsAndStashEntries) {
  const domain::Signature signature{"Ada", "ada@example.com", testing::sampleTime()};
  EXPECT_EQ(toDomain(toDTO(signature)), signature);
  for (const auto kind : qv::allCases<domain::CommitRef::Kind>()) {
    const domain::CommitRef commitRef{kind, "name"};
    EXPECT_EQ(toDomain(toDTO(commitRef)), commitRef);
    EXPECT_EQ(qv::rawValue(toDTO(commitRef).kind), qv::rawValue(kind));
  }
  const domain::UpstreamState upstream{"origin/main", 2, 5};
  EXPECT_EQ(toDomain(toDTO(upstream)), upstream);
  const domain::StashEntry entry{1, domain::CommitID{"abc"}, "WIP", std::nullopt, testing::sampleTime()};
  EXPECT_EQ(toDTO(entry), (GitStashEntryDTO{1, "abc", "WIP", std::nullopt, testing::sampleTime()}));
  for (const auto kind : qv::allCases<domain::DiffLineKind>()) EXPECT_EQ(toDomain(toDTO(kind)), kind);
}

}  // namespace
}  // namespace qv::contracts
