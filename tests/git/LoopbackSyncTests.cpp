// Sync and remote tags against git daemon, git http-backend under lighttpd and sshd on loopback, and the
// remotes a device may not name.
#include <algorithm>
#include <mutex>
#include <thread>

#include "git/GitTesting.h"
#include "support/LoopbackServers.h"
#include "git/SyncRunner.h"
#include "git/TagReader.h"

extern char** environ;

namespace qv::git {
namespace {

using Progress = SyncRunner::Progress;
using Kind = SyncOperation::Kind;

class LoopbackSyncTest : public testing::GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    servers_ = std::make_unique<testing::LoopbackServers>(folder("servers"));
  }
  void TearDown() override { servers_.reset(); }

  GitRepository handle(const std::filesystem::path& root) { return {root.string(), (root / ".git").string()}; }

  // A runner whose ssh uses the servers' known host and `key`.
  std::shared_ptr<GitRunner> sshRunner(std::optional<std::filesystem::path> key = std::nullopt) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    environment["GIT_SSH_COMMAND"] = servers_->sshCommand(std::move(key));
    return GitRunner::make(executor_, std::nullopt, environment);
  }

  // A repository whose origin is `url`, with the served repository `name` seeded from it.
  std::filesystem::path seeded(const std::string& name, const std::string& url) {
    auto bare = servers_->bareRepository(name);
    auto repo = repository(name + "-work");
    sh(repo, "git push -q " + testing::quoted(bare.string()) + " main && git remote add origin " +
                 testing::quoted(url) + " && git update-ref refs/remotes/origin/main HEAD && git branch -q -u origin/main");
    return repo;
  }

  std::expected<SyncRunner::SyncOutcome, GitFailure> run(const std::shared_ptr<GitRunner>& runner, SyncOperation operation,
                           const std::filesystem::path& repo, SyncRunner::ProgressHandler progress = {}) {
    return await(SyncRunner(runner).run(std::move(operation), handle(repo), std::move(progress)));
  }

  std::unique_ptr<testing::LoopbackServers> servers_;
};

TEST_F(LoopbackSyncTest, FetchPullAndPushOverGitDaemon) {
  ASSERT_TRUE(servers_->startDaemon()) << servers_->failure();
  auto bare = servers_->bareRepository("shared");
  auto repo = repository();
  sh(repo, "git remote add origin " + testing::quoted(servers_->daemonURL("shared")) +
               " && git config push.autoSetupRemote true");
  std::mutex mutex;
  std::vector<Progress> reports;
  auto record = [&](Progress progress) {
    std::lock_guard guard(mutex);
    reports.push_back(progress);
  };

  // A new branch with its upstream.
  auto pushed = run(runner_, {Kind::push, "origin", true, std::nullopt}, repo, record);
  ASSERT_TRUE(pushed.has_value()) << testing::readFile(home() / "servers" / "git-daemon.log");
  EXPECT_EQ(pushed->updatedReferences, std::vector<std::string>{"refs/heads/main:refs/heads/main"});
  EXPECT_EQ(shOutput(repo, "git rev-parse --abbrev-ref main@{upstream}"), "origin/main");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (Progress{SyncPhase::finished, {}, {}}));

  auto other = home() / "other";
  sh(home(), "git clone -q " + testing::quoted(servers_->daemonURL("shared")) + " other");
  sh(other, "printf 'b\\n' > b.txt && git add b.txt && git commit -qm b && git push -q");
  sh(repo, "printf 'c\\n' > c.txt && git add c.txt && git commit -qm c");
  EXPECT_EQ(run(runner_, {Kind::push, std::nullopt, false, std::nullopt}, repo).error(),
            GitFailure(GitFailureCase::remoteRejected{RemoteRejectionCode::nonFastForward}));
  ASSERT_TRUE(run(runner_, {Kind::fetch, "origin", false, std::nullopt}, repo).has_value());
  EXPECT_EQ(shOutput(repo, "git rev-parse origin/main"), shOutput(other, "git rev-parse HEAD"));
  auto merged = run(runner_, {Kind::pull, std::nullopt, false, SyncOperation::PullStrategy::merge}, repo);
  ASSERT_TRUE(merged.has_value());
  EXPECT_TRUE(merged->updatedReferences.empty());
  EXPECT_EQ(shOutput(repo, "git log -1 --format=%p | wc -w | tr -d ' '"), "2");
  auto fastForward = run(runner_, {Kind::push, "origin", false, std::nullopt}, repo);
  ASSERT_TRUE(fastForward.has_value());
  EXPECT_EQ(fastForward->updatedReferences, std::vector<std::string>{"refs/heads/main:refs/heads/main"});

  // Both sides change a.txt: pulls stop on the conflict and still succeed.
  sh(other, "git pull -q --no-rebase && printf 'theirs\\n' > a.txt && git commit -qam theirs && git push -q");
  sh(repo, "printf 'ours\\n' > a.txt && git commit -qam ours");
  ASSERT_TRUE(run(runner_, {Kind::pull, "origin", false, SyncOperation::PullStrategy::rebase}, repo).has_value());
  EXPECT_TRUE(std::filesystem::exists(repo / ".git" / "rebase-merge"));
  sh(repo, "git rebase --abort");
  reports.clear();
  ASSERT_TRUE(run(runner_, {Kind::pull, "origin", false, SyncOperation::PullStrategy::merge}, repo, record).has_value());
  EXPECT_TRUE(std::filesystem::exists(repo / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(reports.back(), (Progress{SyncPhase::finished, {}, {}}));
  sh(repo, "git merge --abort && git reset -q --hard origin/main");

  // Hooks of the server refuse pushes.
  sh(repo, "printf 'd\\n' > d.txt && git add d.txt && git commit -qm d");
  const auto hook = bare / "hooks" / "pre-receive";
  struct Case {
    std::string script;
    RemoteRejectionCode code;
  };
  for (const Case& item : {Case{"echo 'protected branch: main' >&2; exit 1", RemoteRejectionCode::protectedBranch},
                           Case{"exit 1", RemoteRejectionCode::hookDeclined}}) {
    testing::writeFile(hook, "#!/bin/sh\n" + item.script + "\n");
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    EXPECT_EQ(run(runner_, {Kind::push, "origin", false, std::nullopt}, repo).error(),
              GitFailure(GitFailureCase::remoteRejected{item.code}))
        << item.script;
  }
}

TEST_F(LoopbackSyncTest, HttpAndSshAuthentication) {
  ASSERT_TRUE(servers_->startHttp()) << servers_->failure();
  ASSERT_TRUE(servers_->startSsh()) << servers_->failure();
  const std::string credentials = std::string(testing::LoopbackServers::httpUser) + ":" +
                                  testing::LoopbackServers::httpPassword;

  // Anonymous fetch and push, and the basic-auth path with the right password.
  for (const auto& [name, url] : {std::pair<std::string, std::string>{"open", servers_->httpURL("open")},
                                  {"guarded", servers_->authenticatedURL("guarded", credentials)}}) {
    auto repo = seeded(name, url);
    sh(repo, "printf 'x\\n' > x.txt && git add x.txt && git commit -qm x");
    EXPECT_TRUE(run(runner_, {Kind::fetch, "origin", false, std::nullopt}, repo).has_value()) << url;
    auto pushed = run(runner_, {Kind::push, "origin", false, std::nullopt}, repo);
    ASSERT_TRUE(pushed.has_value()) << url << testing::readFile(home() / "servers" / "lighttpd-error.log");
    EXPECT_EQ(pushed->updatedReferences, std::vector<std::string>{"refs/heads/main:refs/heads/main"});
  }

  // No credentials with prompts off, and a wrong password: the remote's name comes back.
  auto locked = repository("locked");
  sh(locked, "git remote add upstream " + testing::quoted(servers_->authenticatedURL("guarded", std::nullopt)) +
                 " && git remote add wrong " +
                 testing::quoted(servers_->authenticatedURL("guarded", std::string("ada:wrong"))));
  for (const std::string remote : {"upstream", "wrong"})
    EXPECT_EQ(run(runner_, {Kind::fetch, remote, false, std::nullopt}, locked).error(),
              GitFailure(GitFailureCase::authenticationRequired{remote}));

  // ssh with the authorised key, then with a key the server does not know.
  auto overSsh = seeded("secure", servers_->sshURL("secure"));
  sh(overSsh, "printf 's\\n' > s.txt && git add s.txt && git commit -qm s");
  auto pushed = run(sshRunner(), {Kind::push, "origin", false, std::nullopt}, overSsh);
  ASSERT_TRUE(pushed.has_value()) << testing::readFile(home() / "servers" / "sshd.log");
  EXPECT_EQ(shOutput(servers_->bareRepository("secure"), "git rev-parse main"), shOutput(overSsh, "git rev-parse HEAD"));
  EXPECT_EQ(run(sshRunner(home() / "servers" / "ssh" / "stranger"), {Kind::fetch, "origin", false, std::nullopt},
                overSsh)
                .error(),
            GitFailure(GitFailureCase::authenticationRequired{"origin"}));
}

TEST_F(LoopbackSyncTest, ProgressOfALargeFetchAndCancellingMidFetch) {
  ASSERT_TRUE(servers_->startDaemon()) << servers_->failure();
  ASSERT_TRUE(servers_->startSsh()) << servers_->failure();
  auto bare = servers_->bareRepository("large");
  auto source = repository("source");
  // 50 MB that does not compress, in 200 files: enough objects for git to index the pack it receives
  // (and report "Receiving objects") rather than unpack it.
  sh(source, "head -c 50000000 /dev/urandom | split -b 250000 - part && git add . && "
             "git -c core.compression=0 commit -qm large && git push -q " + testing::quoted(bare.string()) + " main");

  auto clone = repository("clone");
  sh(clone, "git remote add origin " + testing::quoted(servers_->daemonURL("large")));
  std::mutex mutex;
  std::vector<Progress> reports;
  auto record = [&](Progress progress) {
    std::lock_guard guard(mutex);
    reports.push_back(progress);
  };
  ASSERT_TRUE(run(runner_, {Kind::fetch, "origin", false, std::nullopt}, clone, record).has_value());
  EXPECT_EQ(shOutput(clone, "git rev-parse origin/main"), shOutput(source, "git rev-parse HEAD"));
  auto receiving = std::find_if(reports.rbegin(), reports.rend(),
                                [](const Progress& report) { return report.phase == SyncPhase::receiving; });
  ASSERT_NE(receiving, reports.rend());
  ASSERT_TRUE(receiving->total.has_value());
  EXPECT_EQ(receiving->completed, receiving->total);
  EXPECT_GE(*receiving->total, 200);
  EXPECT_EQ(reports.back(), (Progress{SyncPhase::finished, {}, {}}));

  // Cancelled at the first object received over ssh: git and ssh are gone, and no reference moved.
  auto cancelled = repository("cancelled-clone");
  const auto key = home() / "servers" / "ssh" / "client";
  sh(cancelled, "git remote add origin " + testing::quoted(servers_->sshURL("large")));
  concurrency::CancelSource stopper;
  auto cancelOnReceiving = [&stopper](Progress progress) {
    if (progress.phase == SyncPhase::receiving) stopper.request_stop();
  };
  auto outcome = await(SyncRunner(sshRunner()).run({Kind::fetch, "origin", false, std::nullopt}, handle(cancelled),
                                                   cancelOnReceiving, stopper.get_token()));
  EXPECT_EQ(outcome.error(), GitFailure(GitFailureCase::cancelled{}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((!testing::processesNaming(cancelled.string()).empty() || !testing::processesNaming(key.string()).empty()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(testing::processesNaming(cancelled.string()).empty());
  EXPECT_TRUE(testing::processesNaming(key.string()).empty());
  EXPECT_EQ(shOutput(cancelled, "git rev-parse --verify --quiet origin/main"), "");
}

TEST_F(LoopbackSyncTest, RemoteTagComparisonOverGitDaemon) {
  ASSERT_TRUE(servers_->startDaemon()) << servers_->failure();
  auto bare = servers_->bareRepository("tags");
  auto repo = repository();
  sh(repo, "git tag shared && git tag local-only && git push -q " + testing::quoted(bare.string()) + " main shared && "
           "for t in release-1.9 release-2.0 release-1.10; do git -C " + testing::quoted(bare.string()) +
           " tag $t main; done && git remote add upstream " + testing::quoted(servers_->daemonURL("tags")));
  TagReader reader(runner_);
  auto compared = await(reader.remoteTags(std::string("upstream"), handle(repo)));
  ASSERT_TRUE(compared.has_value());
  EXPECT_EQ(compared->remote, "upstream");
  EXPECT_EQ(compared->remoteCount, 4);
  std::vector<std::string> names;
  for (const auto& tag : compared->remoteOnly) names.push_back(tag.name);
  EXPECT_EQ(names, (std::vector<std::string>{"release-2.0", "release-1.10", "release-1.9"}));
  EXPECT_EQ(compared->localOnly, std::vector<std::string>{"local-only"});
}

}  // namespace
}  // namespace qv::git
