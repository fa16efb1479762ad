// Git from a device's side: the git service in a real agent, reached by a simulated device over loopback
// QUIC, on real repositories in the four ways a repository and a shared folder can relate, and a fetch
// the device cancels while git waits for its remote.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>
#include <functional>
#include <thread>

#include "AgentCore/git/GitAgentService.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "WireProtocol/WireCodec.h"
#include "git/GitTesting.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"

namespace qv::agent::testing {
namespace {

using namespace std::chrono_literals;
using Components = std::vector<std::string>;
using wire::MessageType;
namespace fs = std::filesystem;

class GitEndToEnd : public git::testing::GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    const auto executor = agent.executor();
    GitAgentService::Parts parts;
    parts.registry = registry;
    parts.guardian = std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>());
    parts.blocking = concurrency::BlockingIOExecutor::make(
        executor, std::string(git::GitRunner::executorLabel), git::GitRunner::executorSlots);
    parts.runner = git::GitRunner::make(parts.blocking);
    parts.discovery = git::RepositoryDiscovery(
        git::RepositoryDiscovery::Limits::standard(),
        concurrency::BlockingIOExecutor::make(executor, "quorvantel.blocking-io", 2));
    agent.registerService(GitAgentService::make(std::move(parts)));
    simulator = device.greeted(agent.pairedDevice());
  }

  qv::Uuid share(const fs::path& folder) {
    auto added = registry->add(folder, folder.filename().string(), domain::AccessPolicy::readWrite);
    EXPECT_TRUE(added);
    return added ? added->id.rawValue : qv::Uuid{};
  }

  qv::testing::SimResult<std::string> ask(MessageType type, std::string json) {
    return device.await(simulator->requestJson(type, std::move(json)));
  }
  template <class Answer>
  Answer answer(MessageType type, std::string json) {
    auto answered = ask(type, std::move(json));
    EXPECT_TRUE(answered) << answered.error().text();
    if (!answered) return Answer{};
    auto decoded = wire::WireCodec().decode<Answer>(qv::Bytes::fromText(*answered).span());
    EXPECT_TRUE(decoded) << *answered;
    return decoded ? *decoded : Answer{};
  }
  // The wire error of a refused request; empty when it was answered.
  contracts::ServiceErrorPayload refusal(MessageType type, std::string json) {
    auto answered = ask(type, std::move(json));
    EXPECT_FALSE(answered) << "answered: " << *answered;
    if (answered || !answered.error().payload) return {};
    return *answered.error().payload;
  }

  static std::string ref(const qv::Uuid& workspace, const std::string& repository = "") {
    std::string json = "\"workspace\":\"" + workspace.text() + "\"";
    if (!repository.empty()) json += ",\"repository\":" + repository;
    return json;
  }

  std::shared_ptr<WorkspaceRegistry> registry = std::make_shared<WorkspaceRegistry>(
      std::make_shared<files::InMemoryWorkspaceStorage>(), std::make_shared<FolderBookmarks>(),
      std::make_shared<files::SystemFileSystem>());
  qv::testing::AgentUnderTest agent;
  qv::testing::SimulatedDevices device;
  std::shared_ptr<qv::testing::DeviceSimulator> simulator;
};

TEST_F(GitEndToEnd, EveryShapeReadsWritesAndRefusesOverTheWire) {
  struct Shape {
    std::string name;
    // Builds the repository with one modified file, shares a folder and gives its workspace.
    std::function<qv::Uuid()> share;
    std::string repository;  // JSON of the request's repository, or empty
    std::string changed;     // the modified file, relative to the workspace
    Components prefix, nesting;
    // What a whole-tree write answers: the switch touches files anywhere in the work tree.
    std::string switchAnswer;
  };
  const std::vector<Shape> shapes = {
      {"repository is the workspace",
       [&] {
         auto repo = repository("same");
         sh(repo, "printf 'two\\n' >> a.txt");
         return share(repo);
       },
       "",
       "a.txt",
       {},
       {},
       "answered"},
      {"workspace inside a larger repository",
       [&] {
         auto big = folder("big");
         sh(big,
            "git init -q && mkdir app lib && echo one > app/a.txt && echo x > lib/b.txt && git add . && "
            "git commit -qm first && echo two >> app/a.txt");
         return share(big / "app");
       },
       "",
       "a.txt",
       {"app"},
       {},
       "OUTSIDE_WORKSPACE"},
      {"repository below the workspace",
       [&] {
         auto ws = folder("ws");
         sh(ws,
            "mkdir -p libs/core && cd libs/core && git init -q && echo one > a.txt && git add . && "
            "git commit -qm first && echo two >> a.txt");
         return share(ws);
       },
       R"(["libs","core"])",
       "libs/core/a.txt",
       {},
       {"libs", "core"},
       "answered"},
      {"workspace reached through a link",
       [&] {
         auto repo = repository("real");
         sh(repo, "printf 'two\\n' >> a.txt");
         fs::create_directory_symlink(repo, home() / "alias");
         return share(home() / "alias");
       },
       "",
       "a.txt",
       {},
       {},
       "answered"},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    auto workspace = shape.share();
    const auto address = ref(workspace, shape.repository);

    auto status =
        answer<contracts::GitStatusDTO>(MessageType::gitStatus, "{" + address + R"(,"refresh":true})");
    EXPECT_EQ(status.repositoryPrefix, shape.prefix);
    EXPECT_EQ(status.repositoryPath, shape.nesting);
    ASSERT_EQ(status.unstaged.size(), 1u);
    EXPECT_EQ(fmt::format("{}", fmt::join(status.unstaged[0].pathComponents, "/")), shape.changed);

    auto staged = answer<contracts::GitOperationResponse>(
        MessageType::gitStage,
        "{" + address + R"(,"paths":[")" + shape.changed + R"("],"stage":true,"token":"S"})");
    ASSERT_EQ(staged.status.staged.size(), 1u);
    const std::string commit = "{" + address + R"(,"message":"change","token":"C"})";
    auto committed = answer<contracts::GitOperationResponse>(MessageType::gitCommit, commit);
    EXPECT_TRUE(committed.commit);
    EXPECT_TRUE(committed.status.staged.empty());
    // The same token again: answered from the status, nothing committed.
    EXPECT_FALSE(answer<contracts::GitOperationResponse>(MessageType::gitCommit, commit).commit);
    auto history =
        answer<contracts::GitHistoryPageDTO>(MessageType::gitHistory, "{" + address + R"(,"limit":10})");
    ASSERT_EQ(history.commits.size(), 2u);
    EXPECT_EQ(history.commits[0].summary, "change");

    auto switched = ask(MessageType::gitSwitchBranch, "{" + address + R"(,"branch":"main","token":""})");
    EXPECT_EQ(switched ? "answered" : switched.error().code(), shape.switchAnswer);

    // Refusals keep their wire form: domain "git", never retryable, only their own details.
    auto revision = refusal(MessageType::gitDiff, "{" + address + R"(,"staged":false,"path":")" +
                                                      shape.changed + R"(","commit":"-n5"})");
    EXPECT_EQ(revision.code, "INVALID_REVISION");
    EXPECT_EQ(revision.domain, "git");
    EXPECT_FALSE(revision.retryable);
    ASSERT_TRUE(revision.details);
    EXPECT_EQ(revision.details->reference, "-n5");
    auto outside = refusal(MessageType::gitDiff, "{" + address + R"(,"staged":false,"path":"../x"})");
    EXPECT_EQ(outside.code, "OUTSIDE_WORKSPACE");
    EXPECT_EQ(outside.domain, "git");
    EXPECT_FALSE(outside.details);
  }
}

TEST_F(GitEndToEnd, TheFrameRefusesWhatItCannotRead) {
  auto workspace = share(repository("repo"));
  auto listed = answer<contracts::ListRepositoriesResponse>(MessageType::gitRepositories, "{}");
  ASSERT_EQ(listed.repositories.size(), 1u);
  EXPECT_EQ(listed.repositories[0].ref.workspace, workspace);

  const struct {
    MessageType type;
    std::string payload, code, domain;
  } cases[] = {
      {MessageType::gitRepositories, "", "MALFORMED_MESSAGE", "protocol"},
      {MessageType::gitMoveCommits, "{" + ref(workspace) + R"(,"action":"proceed","token":""})",
       "MALFORMED_MESSAGE", "protocol"},
      {MessageType{0x051B}, "{}", "UNSUPPORTED_OPERATION", "protocol"},
      {MessageType::gitStatus, "{" + ref(qv::Uuid::random()) + R"(,"refresh":false})", "NOT_A_REPOSITORY",
       "git"},
      {MessageType::gitSync, "{" + ref(workspace) + R"(,"kind":"sideways","setUpstream":false,"token":""})",
       "MALFORMED_MESSAGE", "protocol"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.payload);
    auto refused = refusal(row.type, row.payload);
    EXPECT_EQ(refused.code, row.code);
    EXPECT_EQ(refused.domain, row.domain);
  }
}

// The processes whose parent is this test: git and what it started are children of the agent here.
std::vector<std::string> childNames() {
  std::vector<std::string> names;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string pid, name, state, parent;
    if (!(in >> pid >> name >> state >> parent) || parent != self) continue;
    names.push_back(name);
  }
  return names;
}

TEST_F(GitEndToEnd, ACancelledFetchEndsGitAndItsTransportWithoutAnError) {
  // The remote's transport: it says who it is and then keeps git waiting, as a slow server does.
  const auto started = home() / "transport.pid";
  const auto transport = home() / "slow-transport";
  git::testing::writeFile(
      transport, "#!/bin/sh\necho $$ > " + git::testing::quoted(started.string()) + "\nexec sleep 60\n");
  fs::permissions(transport, fs::perms::owner_all);
  // The runner hands git the agent's own GIT_SSH_COMMAND when it starts it.
  struct Transport {
    explicit Transport(const fs::path& program) { ::setenv("GIT_SSH_COMMAND", program.c_str(), 1); }
    ~Transport() { ::unsetenv("GIT_SSH_COMMAND"); }
  } inEffect(transport);
  auto repo = repository("repo");
  sh(repo, "git remote add origin ssh://slow.invalid/repo.git");
  auto workspace = share(repo);

  auto stream = device.await(simulator->stream(
      MessageType::gitSync,
      qv::Bytes::fromText("{" + ref(workspace) +
                          R"(,"kind":"fetch","remote":"origin","setUpstream":false,"token":"F"})")));
  ASSERT_TRUE(stream) << stream.error().text();
  auto first = device.await((*stream)->nextItem<contracts::GitSyncProgressDTO>());
  ASSERT_TRUE(first && *first) << (first ? "ended" : first.error().text());
  EXPECT_EQ((*first)->phase, contracts::GitSyncProgressDTO::Phase::connecting);
  for (int wait = 0; wait < 500 && !fs::exists(started); ++wait) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(started)) << "git never reached its transport";
  std::this_thread::sleep_for(50ms);
  const pid_t transportID = std::stoi(git::testing::readFile(started));

  device.await((*stream)->cancel());
  bool ended = false;
  for (int wait = 0; wait < 1000 && !ended; ++wait) {
    ended = ::kill(transportID, 0) != 0 && childNames().empty();
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended) << "still running: " << fmt::format("{}", fmt::join(childNames(), " "));
  // No error frame for a cancel: the stream just stops.
  auto after = device.await((*stream)->next(500ms));
  EXPECT_TRUE(after || after.error().kind == qv::testing::SimulatorError::Kind::timedOut)
      << after.error().text();

  // The token was never recorded and the repository is served as before.
  auto status =
      answer<contracts::GitStatusDTO>(MessageType::gitStatus, "{" + ref(workspace) + R"(,"refresh":true})");
  EXPECT_EQ(status.branch, "main");
}

}  // namespace
}  // namespace qv::agent::testing
