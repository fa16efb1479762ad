// Locating repositories, their operation states and status on real repositories, and the status cache.
#include <pwd.h>
#include <unistd.h>

#include "git/GitRepository.h"
#include "git/GitTesting.h"
#include "git/StatusReader.h"

namespace qv::git {
namespace {

namespace Kind = ParsedChangeKindCase;
using testing::writeFile;

class RecordingDiagnostics final : public diagnostics::DiagnosticRecording {
 public:
  using diagnostics::DiagnosticRecording::record;
  concurrency::Async<void> record(diagnostics::DiagnosticEvent event) override {
    events.push_back(std::move(event));
    co_return;
  }
  std::vector<diagnostics::DiagnosticEvent> events;
};

class RepositoryStatusTest : public testing::GitTest {
 protected:
  std::expected<GitRepository, GitFailure> locate(const std::filesystem::path& folder) {
    return await(RepositoryLocator(runner_).locate(folder.string()));
  }
  std::expected<RepositorySnapshot, GitFailure> status(const std::filesystem::path& root) {
    auto repository = locate(root);
    if (!repository) return std::unexpected(repository.error());
    return await(StatusReader(runner_).read(*repository));
  }
};

TEST_F(RepositoryStatusTest, StatusOfAWorkTreeWithEveryKindOfPath) {
  auto repo = repository();
  sh(repo,
     "printf 'x\\n' > 'my file.txt' && printf 'x\\n' > -n && git add -- 'my file.txt' -n && git commit -qm two && "
     "git mv a.txt b.txt && printf 'y\\n' >> 'my file.txt' && rm -- -n && mkdir newdir && touch newdir/x && "
     "touch \"$(printf 'line\\nbreak')\" && touch \"$(printf 'caf\\351')\"");
  auto snapshot = status(repo);
  ASSERT_TRUE(snapshot.has_value());
  const auto& parsed = snapshot->status;
  EXPECT_EQ(parsed.branch, "main");
  EXPECT_TRUE(parsed.head.has_value());
  EXPECT_EQ(parsed.staged, (std::vector<ParsedChange>{{"b.txt", Kind::renamed{"a.txt"}, false}}));
  EXPECT_EQ(parsed.unstaged, (std::vector<ParsedChange>{{"-n", Kind::deleted{}, false},
                                                         {"my file.txt", Kind::modified{}, false}}));
  const std::vector<ParsedUntracked> untracked = {
      {"caf\xEF\xBF\xBD", false}, {"line\nbreak", false}, {"newdir", true}};
  EXPECT_EQ(parsed.untracked, untracked);
  EXPECT_EQ(snapshot->operation, GitOperationState::clean);
}

TEST_F(RepositoryStatusTest, UnbornDetachedAndSubmoduleStates) {
  auto unborn = folder("unborn");
  sh(unborn, "git init -q && touch new");
  auto fresh = status(unborn);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->status.branch, "main");
  EXPECT_EQ(fresh->status.head, std::nullopt);

  auto repo = repository();
  auto library = repository("library");
  sh(repo, "git submodule -q add " + testing::quoted(library.string()) + " lib && git commit -qm sub && "
           "git checkout -q --detach && cd lib && printf 'z\\n' > a.txt && git commit -qam change");
  auto detached = status(repo);
  ASSERT_TRUE(detached.has_value());
  EXPECT_EQ(detached->status.branch, std::nullopt);
  EXPECT_TRUE(detached->status.head.has_value());
  EXPECT_EQ(detached->status.unstaged, (std::vector<ParsedChange>{{"lib", Kind::modified{}, true}}));
}

TEST_F(RepositoryStatusTest, OperationStatesOfRealStoppedOperations) {
  struct Case {
    std::string name;
    std::string script;
    GitOperationState expected;
    bool conflicted;
  };
  // Two branches that change the same line.
  const std::string diverged =
      "git checkout -qb topic && printf 'topic\\n' > a.txt && git commit -qam topic && git checkout -q main && "
      "printf 'main\\n' > a.txt && git commit -qam main && ";
  const Case cases[] = {
      {"merge", diverged + "! git merge -q topic", GitOperationState::merging, true},
      {"rebase", diverged + "! git rebase -q topic", GitOperationState::rebasing, true},
      {"pick", diverged + "! git cherry-pick topic", GitOperationState::cherryPicking, true},
      {"revert", "printf 'two\\n' > a.txt && git commit -qam two && printf 'three\\n' > a.txt && "
                 "git commit -qam three && ! git revert --no-edit HEAD~1",
       GitOperationState::reverting, true},
      {"bisect", "git bisect start", GitOperationState::bisecting, false},
  };
  for (const auto& item : cases) {
    auto repo = repository(item.name);
    sh(repo, item.script);
    auto snapshot = status(repo);
    ASSERT_TRUE(snapshot.has_value()) << item.name;
    EXPECT_EQ(snapshot->operation, item.expected) << item.name;
    EXPECT_EQ(snapshot->status.conflicted.empty(), !item.conflicted) << item.name;
  }
}

TEST_F(RepositoryStatusTest, MarkerFilesDecideInOrder) {
  struct Case {
    std::vector<std::string> markers;
    GitOperationState expected;
  };
  const Case cases[] = {
      {{}, GitOperationState::clean},
      {{"rebase-merge", "MERGE_HEAD"}, GitOperationState::rebasing},
      {{"CHERRY_PICK_HEAD", "MERGE_HEAD"}, GitOperationState::cherryPicking},
      {{"REVERT_HEAD", "MERGE_HEAD"}, GitOperationState::reverting},
      {{"BISECT_LOG"}, GitOperationState::bisecting},
      {{"rebase-apply/"}, GitOperationState::rebasing},
  };
  for (const auto& item : cases) {
    auto gitDirectory = folder("markers");
    std::filesystem::remove_all(gitDirectory);
    std::filesystem::create_directories(gitDirectory);
    for (const auto& marker : item.markers) {
      if (marker.back() == '/') {
        std::filesystem::create_directories(gitDirectory / marker);
      } else {
        writeFile(gitDirectory / marker, "x");
      }
    }
    EXPECT_EQ(OperationStateReader().state(GitRepository{"/w", gitDirectory.string()}), item.expected);
  }
}

TEST_F(RepositoryStatusTest, LocatingFoldersAsGitResolvesThem) {
  auto repo = repository();
  std::filesystem::create_directories(repo / "x/y/z");
  auto library = repository("library");
  sh(repo, "git submodule -q add " + testing::quoted(library.string()) + " lib && git commit -qm sub && "
           "git worktree add -q ../linked -b other && git checkout -qb topic && printf 'b\\n' > a.txt && "
           "git commit -qam b && git checkout -q main && printf 'c\\n' > a.txt && git commit -qam c && "
           "! git merge -q topic");
  auto deep = locate(repo / "x/y/z");
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(*deep, (GitRepository{repo.string(), (repo / ".git").string()}));

  auto linked = locate(home() / "linked");
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(*linked, (GitRepository{(home() / "linked").string(), (repo / ".git/worktrees/linked").string()}));
  EXPECT_EQ(OperationStateReader().state(*linked), GitOperationState::clean);
  EXPECT_EQ(OperationStateReader().state(*deep), GitOperationState::merging);

  auto submodule = locate(repo / "lib");
  ASSERT_TRUE(submodule.has_value());
  EXPECT_EQ(*submodule, (GitRepository{(repo / "lib").string(), (repo / ".git/modules/lib").string()}));

  auto bare = folder("bare.git");
  sh(bare, "git init -q --bare");
  EXPECT_EQ(locate(bare).error(), GitFailure(GitFailureCase::notARepository{}));
  auto outside = folder("plain");
  EXPECT_EQ(locate(outside).error(), GitFailure(GitFailureCase::notARepository{}));
  EXPECT_EQ(await(StatusReader(runner_).read(GitRepository{outside.string(), outside.string()})).error(),
            GitFailure(GitFailureCase::notARepository{}));
}

TEST_F(RepositoryStatusTest, RepositoriesThatCouldRunTheirOwnCommandsAreNoRepositories) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a repository to another user needs root";
  const auto marker = home() / "marker";
  // A clean filter runs whenever status must hash a changed file.
  const std::string filter = "git config filter.mark.clean 'touch " + marker.string() +
                             "; cat' && echo '* filter=mark' > .git/info/attributes && printf 'changed\\n' > a.txt";
  auto foreign = repository("foreign");
  sh(foreign, filter);
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  sh(foreign, "chown -R nobody " + testing::quoted(foreign.string()));
  auto diagnostics = std::make_shared<RecordingDiagnostics>();
  auto refused = await(RepositoryLocator(runner_, diagnostics).locate(foreign.string()));
  EXPECT_EQ(refused.error(), GitFailure(GitFailureCase::notARepository{}));
  ASSERT_EQ(diagnostics->events.size(), 1u);
  EXPECT_EQ(diagnostics->events[0].details.at(0).value, foreign.string());
  EXPECT_FALSE(await(StatusReader(runner_).read(GitRepository{foreign.string(), (foreign / ".git").string()})));
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A committed folder shaped like a bare repository, with a configuration of its own.
  auto outer = repository("outer");
  auto embedded = outer / "embedded";
  sh(outer, "git init -q --bare embedded && git -C embedded config core.fsmonitor 'touch " + marker.string() +
                "' && git -C embedded config filter.mark.clean 'touch " + marker.string() +
                "; cat' && git add embedded && git commit -qm embedded");
  EXPECT_EQ(locate(embedded).error(), GitFailure(GitFailureCase::notARepository{}));
  EXPECT_FALSE(await(StatusReader(runner_).read(GitRepository{embedded.string(), embedded.string()})));
  EXPECT_TRUE(status(outer).has_value());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(RepositoryStatusTest, LocalTextConversionQuestion) {
  auto repo = repository();
  RepositoryLocator locator(runner_);
  EXPECT_FALSE(await(locator.hasLocalTextConversion(repo.string())));
  sh(home(), "git config --global diff.shown.textconv cat");
  EXPECT_FALSE(await(locator.hasLocalTextConversion(repo.string())));
  sh(repo, "git config diff.local.textconv cat");
  EXPECT_TRUE(await(locator.hasLocalTextConversion(repo.string())));
  sh(repo, "git config --unset diff.local.textconv && git config --worktree diff.w.textconv cat");
  EXPECT_TRUE(await(locator.hasLocalTextConversion(repo.string())));
  writeFile(repo / ".git/config", "[broken");
  EXPECT_TRUE(await(locator.hasLocalTextConversion(repo.string())));
}

class StatusCacheTest : public testing::GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    cache_ = StatusCache::make(StatusReader(runner_), std::chrono::seconds(2), wall_, [this] { return monotonic_; });
  }
  GitRepository locate(const std::filesystem::path& folder) {
    return *await(RepositoryLocator(runner_).locate(folder.string()));
  }
  VersionedSnapshot snapshot(const GitRepository& repository) { return *await(cache_->snapshot(repository)); }
  VersionedSnapshot refresh(const GitRepository& repository) { return *await(cache_->refresh(repository)); }
  void advance(std::chrono::milliseconds span) {
    monotonic_ += span;
    wall_.advance(span);
  }

  ManualClock wall_;
  std::chrono::steady_clock::time_point monotonic_{};
  std::shared_ptr<StatusCache> cache_;
};

TEST_F(StatusCacheTest, StoredSnapshotsExpireAndVersionsMoveOnlyOnChange) {
  auto one = locate(repository("one"));
  auto two = locate(repository("two"));
  const auto start = wall_.now();
  auto first = snapshot(one);
  EXPECT_EQ(first.version, (domain::StateVersion{1, start}));

  writeFile(one.root + "/new.txt", "n");
  advance(std::chrono::milliseconds(1900));
  EXPECT_EQ(snapshot(one), first);  // still fresh: git did not run
  advance(std::chrono::milliseconds(100));
  auto changed = snapshot(one);
  EXPECT_EQ(changed.version.value, 2u);
  EXPECT_EQ(changed.version.observedAt, wall_.now());

  advance(std::chrono::seconds(5));
  EXPECT_EQ(refresh(one).version, changed.version);  // unchanged: same version
  EXPECT_EQ(snapshot(two).version.value, 3u);

  // A failing read leaves the fresh entry in place.
  std::filesystem::rename(one.root + "/.git", one.root + "/.moved");
  EXPECT_FALSE(await(cache_->refresh(one)).has_value());
  EXPECT_EQ(snapshot(one).version, changed.version);
  std::filesystem::rename(one.root + "/.moved", one.root + "/.git");

  cache_->invalidate(one);
  EXPECT_EQ(snapshot(one).version.value, 4u);
  cache_->invalidateAll();
  EXPECT_EQ(snapshot(two).version.value, 5u);
}

TEST_F(StatusCacheTest, SettingTheWallClockBackDoesNotKeepASnapshotAlive) {
  auto one = locate(repository("one"));
  auto first = snapshot(one);
  writeFile(one.root + "/new.txt", "n");
  wall_.advance(-std::chrono::hours(1));
  monotonic_ += std::chrono::seconds(2);
  auto later = snapshot(one);
  EXPECT_EQ(later.version.value, first.version.value + 1);
  EXPECT_EQ(later.snapshot.status.untracked.size(), 1u);
}

}  // namespace
}  // namespace qv::git
