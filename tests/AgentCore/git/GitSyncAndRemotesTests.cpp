// Sync through the service face against git daemon and http-backend on loopback: the stream of progress
// items ending with the status, repeats answered from the status, the refusals before any item, and the
// remotes with the hosts their SSH names reach.
#include <gtest/gtest.h>

#include "AgentCore/git/GitServiceFixture.h"
#include "AgentCore/git/SSHConfigHostResolver.h"
#include "support/LoopbackServers.h"

namespace qv::agent::testing {
namespace {

using wire::MessageType;
using Phase = contracts::GitSyncProgressDTO::Phase;
namespace fs = std::filesystem;

class GitSyncTest : public GitServiceFixture {
 protected:
  void SetUp() override {
    GitServiceFixture::SetUp();
    servers = std::make_unique<git::testing::LoopbackServers>(folder("servers"));
  }
  void TearDown() override { servers.reset(); }

  // The items of a sync answer and the failure that ended it, if any.
  struct Synced {
    std::vector<contracts::GitSyncProgressDTO> items;
    std::string code = "finished";
    std::optional<contracts::ServiceErrorDetails> details;
  };
  Synced sync(const qv::Uuid& workspace, const std::string& fields) {
    Synced synced;
    auto outcome = call(MessageType::gitSync, "{" + ref(workspace) + "," + fields + "}");
    if (const auto* failure = failureOf(outcome)) {
      synced.code = failure->code;
      synced.details = failure->details;
      return synced;
    }
    auto* stream = std::get_if<ServiceOutcomeCase::stream>(&outcome);
    EXPECT_TRUE(stream);
    if (!stream) return synced;
    while (true) {
      auto next = await(stream->items.next());
      if (!next) {
        synced.code = next.error().code;
        synced.details = next.error().details;
        break;
      }
      if (!*next) break;
      EXPECT_EQ((*next)->messageType, MessageType::gitSync);
      EXPECT_FALSE((*next)->isBinary);
      auto item = wire::WireCodec().decode<contracts::GitSyncProgressDTO>((*next)->payload.span());
      EXPECT_TRUE(item);
      if (item) synced.items.push_back(std::move(*item));
    }
    return synced;
  }

  // A repository whose origin is `url`, the served repository `name` seeded from it.
  fs::path seeded(const std::string& name, const std::string& url) {
    auto bare = servers->bareRepository(name);
    auto repo = repository(name + "-work");
    sh(repo, "git push -q '" + bare.string() + "' main && git remote add origin '" + url +
                 "' && git update-ref refs/remotes/origin/main HEAD && "
                 "git branch -q -u origin/main");
    return repo;
  }

  std::unique_ptr<git::testing::LoopbackServers> servers;
};

TEST_F(GitSyncTest, AnExchangeStreamsProgressThenTheStatusAndARepeatOnlyTheStatus) {
  ASSERT_TRUE(servers->startDaemon()) << servers->failure();
  auto repo = seeded("shared", servers->daemonURL("shared"));
  auto workspace = share(repo);
  // Another clone moves the served branch on.
  auto other = folder("other");
  sh(other, "git clone -q '" + servers->bareRepository("shared").string() +
                "' . && echo more >> a.txt && git commit -qam more && git push -q origin main");

  auto fetched = sync(workspace, R"("kind":"fetch","setUpstream":false,"token":"F")");
  ASSERT_EQ(fetched.code, "finished");
  ASSERT_GE(fetched.items.size(), 2u);
  EXPECT_EQ(fetched.items.front().phase, Phase::connecting);
  EXPECT_EQ(fetched.items.back().phase, Phase::finished);
  ASSERT_TRUE(fetched.items.back().status);
  ASSERT_TRUE(fetched.items.back().status->upstream);
  EXPECT_EQ(fetched.items.back().status->upstream->behind, 1);
  for (std::size_t index = 0; index + 1 < fetched.items.size(); ++index)
    EXPECT_FALSE(fetched.items[index].status);

  auto repeated = sync(workspace, R"("kind":"fetch","setUpstream":false,"token":"F")");
  ASSERT_EQ(repeated.items.size(), 1u);
  EXPECT_EQ(repeated.items[0].phase, Phase::finished);

  // Local work on the old tip: the push is refused, the pull merges.
  sh(repo, "echo mine > b.txt && git add b.txt && git commit -qm mine");
  auto rejected = sync(workspace, R"("kind":"push","setUpstream":false,"token":"P")");
  EXPECT_EQ(rejected.code, "REMOTE_REJECTED");
  auto pulled = sync(workspace, R"("kind":"pull","setUpstream":false,"pullStrategy":"merge","token":"M")");
  ASSERT_EQ(pulled.code, "finished");
  ASSERT_TRUE(pulled.items.back().status->upstream);
  EXPECT_EQ(pulled.items.back().status->upstream->behind, 0);
  EXPECT_EQ(readFile(repo / "a.txt"), "one\nmore\n");
}

TEST_F(GitSyncTest, RefusalsComeBeforeAnyItem) {
  ASSERT_TRUE(servers->startHttp()) << servers->failure();
  auto repo = seeded("locked", servers->authenticatedURL("locked", std::nullopt));
  sh(repo, "git remote add nearby '" + servers->bareRepository("locked").string() +
               "' && git remote add file "
               "'file://" +
               servers->bareRepository("locked").string() + "'");
  auto workspace = share(repo);
  struct Case {
    std::string fields;
    std::string code;
  };
  const std::vector<Case> cases = {
      {R"("kind":"fetch","setUpstream":false,"token":"")", "AUTHENTICATION_REQUIRED"},
      {R"("kind":"fetch","remote":"nowhere","setUpstream":false,"token":"")", "INVALID_REQUEST"},
      {R"("kind":"fetch","remote":"nearby","setUpstream":false,"token":"")", "INVALID_REQUEST"},
      {R"("kind":"fetch","remote":"file","setUpstream":false,"token":"")", "INVALID_REQUEST"},
      {R"("kind":"fetch","remote":"/elsewhere","setUpstream":false,"token":"")", "INVALID_REQUEST"},
      {R"("kind":"sideways","setUpstream":false,"token":"")", "MALFORMED_MESSAGE"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.fields);
    auto synced = sync(workspace, row.fields);
    EXPECT_EQ(synced.code, row.code);
    if (!synced.items.empty()) {
      EXPECT_EQ(synced.items.front().phase, Phase::connecting);
    }
  }
  auto authentication = sync(workspace, cases[0].fields);
  ASSERT_TRUE(authentication.details);
  EXPECT_EQ(authentication.details->remote, "origin");

  sh(repo, "echo changed > a.txt");
  auto dirty = sync(workspace, R"("kind":"pull","setUpstream":false,"pullStrategy":"rebase","token":"")");
  EXPECT_EQ(dirty.code, "DIRTY_WORKING_TREE");
  EXPECT_TRUE(dirty.items.empty());
  ASSERT_TRUE(dirty.details);
  EXPECT_EQ(dirty.details->changeCount, 1);

  auto readOnly = share(repository("kept"), domain::AccessPolicy::readOnly);
  auto refused = sync(readOnly, R"("kind":"pull","setUpstream":false,"token":"")");
  EXPECT_EQ(refused.code, "READ_ONLY_WORKSPACE");
  EXPECT_TRUE(refused.items.empty());
}

TEST_F(GitSyncTest, ExtAndLocalPathRemotesReachNothingByNameOrByDefault) {
  auto other = repository("other");
  sh(other, "git tag v1 && git checkout -qb secret && echo s > s.txt && git add s.txt && git commit -qm s");
  const auto otherRefs = shOutput(other, "git for-each-ref");
  const auto marker = home() / "marker";
  const std::string command = "ext::sh -c touch% " + marker.string();
  auto repo = repository();
  // origin, which main follows, runs a command; nearby is a configured local path.
  sh(repo, "git remote add origin '" + command + "' && git remote add nearby '" + other.string() +
               "' && git config branch.main.remote origin && git config branch.main.merge refs/heads/main");
  auto workspace = share(repo);
  const auto before = shOutput(repo, "git for-each-ref && git config --list --local");

  const std::vector<std::optional<std::string>> remotes = {std::nullopt, "origin", "nearby", command,
                                                           other.string(), "--upload-pack=touch " + marker.string()};
  for (const auto& remote : remotes) {
    SCOPED_TRACE(remote.value_or("(default)"));
    const std::string named = remote ? ",\"remote\":\"" + *remote + "\"" : "";
    for (const auto* kind : {"fetch", "pull", "push"}) {
      auto synced = sync(workspace, std::string("\"kind\":\"") + kind + "\",\"setUpstream\":true,\"token\":\"\"" + named);
      EXPECT_EQ(synced.code, "INVALID_REQUEST") << kind;
    }
    auto tags = call(MessageType::gitCompareTags, "{" + ref(workspace) + named + "}");
    EXPECT_EQ(codeOf(tags), "INVALID_REQUEST");
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(shOutput(repo, "git for-each-ref && git config --list --local"), before);
  EXPECT_EQ(shOutput(other, "git for-each-ref"), otherRefs);
}

TEST_F(GitSyncTest, RemotesNameTheHostAnSSHAliasReaches) {
  if (!fs::exists("/usr/bin/ssh")) GTEST_SKIP() << "no ssh client at /usr/bin/ssh";
  const auto configuration = home() / "ssh_config";
  writeFile(configuration,
            "Host work-alias\n  HostName git.example.org\nHost -oProxyCommand=x\n  HostName hostile\n");
  GitAgentService::Parts parts;
  parts.registry = registry;
  parts.guardian = std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>());
  parts.runner = runner_;
  parts.blocking = executor_;
  parts.sshHosts =
      std::make_shared<SSHConfigHostResolver>(childprocess::ToolRunner::make(context_.get_executor()),
                                              SSHClient{"/usr/bin/ssh", configuration.string()});
  service = GitAgentService::make(std::move(parts));
  auto repo = repository();
  sh(repo,
     "git remote add aliased work-alias:team/app.git && git remote add plain ssh://Same.Example.org/x.git && "
     "git remote add web https://ada:secret@example.org/x.git && git remote set-url --push web "
     "work-alias:x.git");
  auto remotes =
      answerOf<contracts::GitRemotesDTO>(call(MessageType::gitRemotes, "{" + ref(share(repo)) + "}"));
  ASSERT_EQ(remotes.remotes.size(), 3u);
  EXPECT_EQ(remotes.remotes[0].name, "aliased");
  EXPECT_EQ(remotes.remotes[0].resolvedHost, "git.example.org");
  EXPECT_EQ(remotes.remotes[1].resolvedHost, std::nullopt);  // the same host in another letter case
  EXPECT_EQ(remotes.remotes[2].resolvedHost, std::nullopt);  // only the fetch address is looked at
  EXPECT_EQ(remotes.remotes[2].fetchURL.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace qv::agent::testing
