// What terminal and AI sessions get from the workspace layer: the attachments folder that follows the
// sessions' lives, and where a workspace's terminal starts under which write restrictions.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/SessionAttachments.h"
#include "AgentCore/workspaces/WorkspaceTerminalLocator.h"
#include "AgentCore/workspaces/SharedFoldersFixture.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 200 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

class SessionAttachmentsTest : public ::testing::Test {
 protected:
  fs::path root() const { return fs::canonical(temporary.path()) / "attachments"; }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return logged;
  }
  void put(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "photo.jpg") << "jpeg";
  }

  qv::test::TemporaryFolder temporary;
  qv::testing::BackgroundContext io;
  std::mutex mutex;
  std::vector<std::string> logged;
  qv::ManualClock clock{qv::timestampFromMicroseconds(1'767'225'599'000'000)};  // 2025-12-31T23:59:59Z
  std::shared_ptr<SessionAttachments> attachments = std::make_shared<SessionAttachments>(
      io.executor(), root(), concurrency::BlockingIOExecutor::make(io.executor(), "quorvantel.attachments", 1),
      [this] { return clock.now(); },
      [this](std::string line) {
        std::lock_guard lock(mutex);
        logged.push_back(std::move(line));
      });
};

TEST_F(SessionAttachmentsTest, FoldersAreNamedBySessionOrByTheUTCDay) {
  EXPECT_EQ(attachments->directory(std::nullopt), root() / "2025-12-31");
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(attachments->directory(std::nullopt), root() / "2026-01-01");
  const auto session = *qv::Uuid::parse("0e4a1b1c-3d2e-4f5a-8b9c-0d1e2f3a4b5c");
  EXPECT_EQ(attachments->directory(session), root() / "0E4A1B1C-3D2E-4F5A-8B9C-0D1E2F3A4B5C");
}

TEST_F(SessionAttachmentsTest, ClearedAtLaunchAndLoggedOnlyWhenSomethingWasThere) {
  io.await(attachments->clearAtLaunch());
  EXPECT_TRUE(lines().empty());
  put(attachments->directory(qv::Uuid::random()));
  put(attachments->directory(std::nullopt));
  io.await(attachments->clearAtLaunch());
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(lines(), std::vector<std::string>{"the attachments directory was cleared at launch"});
  io.await(attachments->removeSession(qv::Uuid::random()));
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(SessionAttachmentsTest, EndedTerminalAndAISessionsLoseTheirFolders) {
  using State = contracts::TerminalSessionStateDTO::Kind;
  using AIState = contracts::AISessionStateDTO::Kind;
  auto [terminalEvents, terminals] = concurrency::AsyncStream<contracts::TerminalSessionStateEvent>::makeStream();
  auto [aiEvents, ais] = concurrency::AsyncStream<AISessionStateChange>::makeStream();
  attachments->watch(SessionAttachments::endedTerminalSessions(io.executor(), std::move(terminalEvents)));
  attachments->watch(SessionAttachments::endedAISessions(io.executor(), std::move(aiEvents)));

  const std::vector<qv::Uuid> running{qv::Uuid::random()}, exited{qv::Uuid::random()}, terminated{qv::Uuid::random()};
  const auto waiting = qv::Uuid::random(), finished = qv::Uuid::random(), failed = qv::Uuid::random(),
             stopped = qv::Uuid::random();
  for (const auto& session : {running[0], exited[0], terminated[0], waiting, finished, failed, stopped}) {
    put(attachments->directory(session));
  }
  terminals.yield({running[0], {State::running, std::nullopt, std::nullopt}});
  terminals.yield({exited[0], {State::exited, 0, std::nullopt}});
  terminals.yield({terminated[0], {State::terminated, std::nullopt, std::nullopt}});
  ais.yield({waiting, AIState::awaitingInput});
  ais.yield({finished, AIState::finished});
  ais.yield({failed, AIState::failed});
  ais.yield({stopped, AIState::stopped});

  for (const auto& gone : {exited[0], terminated[0], finished, failed, stopped}) {
    EXPECT_TRUE(eventually([&] { return !fs::exists(attachments->directory(gone)); })) << gone.text();
  }
  EXPECT_TRUE(fs::exists(attachments->directory(running[0])));
  EXPECT_TRUE(fs::exists(attachments->directory(waiting)));
  EXPECT_TRUE(eventually([&] { return lines().size() == 5; }));
  attachments->stopWatching();
}

class TerminalLocatorTest : public testing::SharedFoldersFixture {
 protected:
  domain::WorkspaceID share(const fs::path& path, const std::string& name, domain::AccessPolicy policy) {
    auto added = registry->add(path, name, std::move(policy));
    EXPECT_TRUE(added);
    return added->id;
  }

  std::shared_ptr<WorkspaceTerminalLocator> locator = std::make_shared<WorkspaceTerminalLocator>(
      registry, std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>()),
      std::make_shared<files::SystemFileSystem>(), concurrency::BlockingIOExecutor::make(io.executor(), "locator", 1));
};

TEST_F(TerminalLocatorTest, NamesAndFolders) {
  const auto root = folder("checkout");
  fs::create_directories(root / "src/app");
  std::ofstream(root / "file.txt") << "x";
  fs::create_directories(folder("elsewhere") / "cache");
  fs::create_directory_symlink(folder("elsewhere") / "cache", root / "cache");
  const auto id = share(root, "My Project", domain::AccessPolicy::readWrite);

  auto atRoot = io.await(locator->location(id));
  ASSERT_TRUE(atRoot);
  EXPECT_EQ(atRoot->directory, root);
  EXPECT_EQ(atRoot->displayName, "My Project");
  EXPECT_TRUE(atRoot->sandbox.rules.empty());
  auto empty = io.await(locator->location(id, ""));
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(**empty, *atRoot);
  auto inner = io.await(locator->location(id, "src/app"));
  ASSERT_TRUE(inner && *inner);
  EXPECT_EQ((**inner).directory, root / "src/app");
  EXPECT_EQ((**inner).displayName, "app");

  for (const std::string refused : {"file.txt", "missing", "../..", "/etc", "src/../../elsewhere", "cache"}) {
    auto located = io.await(locator->location(id, refused));
    ASSERT_FALSE(located) << refused;
    EXPECT_TRUE(std::holds_alternative<domain::TerminalErrorCase::invalidDirectory>(located.error())) << refused;
  }
  const domain::WorkspaceID unknown{qv::Uuid::random()};
  EXPECT_FALSE(io.await(locator->location(unknown)));
  auto none = io.await(locator->location(unknown, "src"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(TerminalLocatorTest, SandboxFollowsTheReadOnlyParts) {
  const auto real = folder("real");
  fs::create_directories(real / "build");
  fs::create_directory_symlink(real, fs::canonical(temporary.path()) / "alias");
  const auto policy = domain::AccessPolicy::build(domain::AccessMode::readOnly,
                                                  {*domain::AccessRule::fromPath("build", domain::AccessMode::readWrite)});
  auto profile = WorkspaceTerminalLocator::sandboxProfile(fs::canonical(temporary.path()) / "alias", policy);
  EXPECT_EQ(profile.readablePaths(), std::vector<std::string>{real.string()});
  EXPECT_EQ(profile.writablePaths(), std::vector<std::string>{(real / "build").string()});
  EXPECT_TRUE(WorkspaceTerminalLocator::sandboxProfile(real, domain::AccessPolicy::readWrite).rules.empty());
  // A read-only part of a writable share: only that part is listed.
  const auto writableWithReadOnlyPart = domain::AccessPolicy::build(
      domain::AccessMode::readWrite, {*domain::AccessRule::fromPath("build", domain::AccessMode::readOnly)});
  auto part = WorkspaceTerminalLocator::sandboxProfile(real, writableWithReadOnlyPart);
  EXPECT_EQ(part.readablePaths(), std::vector<std::string>{(real / "build").string()});
  EXPECT_TRUE(part.writablePaths().empty());
}

}  // namespace
}  // namespace qv::agent
