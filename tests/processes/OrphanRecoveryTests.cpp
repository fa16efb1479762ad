// Orphan recovery: which stored last runs still run, and taking over, ending or leaving a real one.
#include "processes/OrphanRecovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "../support/Harness.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "RegistryFakes.h"
#include "processes/ManagedRegistry.h"

namespace qv::processes {
namespace {

using namespace std::chrono_literals;
namespace State = domain::ManagedProcessStateCase;

const qv::Timestamp ten = qv::timestampFromMicroseconds(1'700'000'000'000'000);

StoredManagedProcess record(std::string command, std::optional<std::int32_t> pid,
                            std::optional<qv::Timestamp> startedAt = ten) {
  return StoredManagedProcess{qv::Uuid::random(),
                              "web",
                              std::move(command),
                              {},
                              qv::Uuid::random(),
                              {},
                              {},
                              {},
                              pid,
                              pid ? startedAt : std::nullopt};
}

platform::RawProcess row(std::int32_t pid, std::string name, qv::Timestamp startedAt = ten) {
  return platform::RawProcess{pid, 501, std::move(name), startedAt, std::nullopt, std::nullopt};
}

TEST(FindOrphans, MatchPidStartTimeAndName) {
  struct Case {
    StoredManagedProcess stored;
    std::vector<platform::RawProcess> rows;
    bool isOrphan;
  };
  const Case cases[] = {
      {record("/usr/local/bin/node", 40), {row(40, "node")}, true},
      {record("node", 40), {row(40, "nodemon")}, true},
      {record("vite", 40), {row(40, "Vite")}, false},
      {record("/opt/tools/", 40), {row(40, "tools")}, true},
      {record("", 40), {row(40, "")}, false},
      {record("npm", 40), {row(40, "")}, true},
      {record("node", 40), {row(41, "node")}, false},
      {record("node", std::nullopt), {row(40, "node")}, false},
      {record("node", 40), {row(40, "node", ten + 4900ms)}, true},
      {record("node", 40), {row(40, "node", ten - 5000ms)}, true},
      {record("node", 40), {row(40, "node", ten + 5200ms)}, false},
      {record("node", 40), {row(40, "node", ten + 10s), row(40, "node")}, false},
  };
  for (const auto& testCase : cases) {
    auto found = findOrphans({testCase.stored}, testCase.rows);
    EXPECT_EQ(found.size(), testCase.isOrphan ? 1u : 0u) << testCase.stored.command;
    if (found.empty()) continue;
    EXPECT_EQ(found[0],
              (OrphanedProcess{domain::ManagedProcessID(testCase.stored.id), "web", domain::ProcessID(40),
                               testCase.rows[0].startedAt, testCase.stored.command}));
  }
  // Two records of one pid are each tested on their own.
  EXPECT_EQ(findOrphans({record("node", 40), record("node", 40)}, {row(40, "node")}).size(), 2u);
}

// A `sleep` leading its own group, as an earlier agent's managed process would.
pid_t leftRunning(bool ignoresTerm = false) {
  pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    if (ignoresTerm) ::signal(SIGTERM, SIG_IGN);
    ::execlp("sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  ::setpgid(child, child);
  return child;
}

class OrphanRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { folders_->root = std::filesystem::temp_directory_path(); }
  void TearDown() override {
    run(registry_->stopAll());
    for (auto pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Stores a definition whose last run is `pid` as the table shows it, and answers the orphan found.
  OrphanedProcess orphanOf(pid_t pid) {
    children_.push_back(pid);
    // The child execs sleep in its own time; until then the table names it after the test.
    for (int attempt = 0; attempt < 200 && nameOf(pid) != "sleep"; ++attempt)
      std::this_thread::sleep_for(5ms);
    auto stored = record("/bin/sleep", pid, startOf(pid));
    auto records = storage_->load();
    records.push_back(stored);
    storage_->save(records).value();
    registry_ = makeRegistry();
    recovery_ = OrphanRecovery::make(context_.get_executor(), registry_, table_, blocking_, 300ms);
    for (auto& orphan : run(recovery_->findOrphans()))
      if (orphan.definition.rawValue == stored.id) return orphan;
    ADD_FAILURE() << "not found";
    return {};
  }
  std::shared_ptr<ManagedRegistry> makeRegistry() {
    return ManagedRegistry::make(context_.get_executor(), {.storage = storage_,
                                                           .directories = folders_,
                                                           .confirmation = std::make_shared<testing::Owner>(),
                                                           .blocking = blocking_,
                                                           .sleep = {},
                                                           .now = {},
                                                           .grace = 300ms});
  }
  std::optional<platform::RawProcess> rowOf(pid_t pid) const {
    auto rows = table_->processes();
    for (const auto& row : rows.value())
      if (row.pid == pid) return row;
    return std::nullopt;
  }
  std::string nameOf(pid_t pid) const {
    auto found = rowOf(pid);
    return found ? found->name : std::string();
  }
  std::optional<qv::Timestamp> startOf(pid_t pid) const {
    auto found = rowOf(pid);
    return found ? std::optional(found->startedAt) : std::nullopt;
  }
  std::optional<std::int32_t> storedPid(const OrphanedProcess& orphan) {
    for (const auto& stored : storage_->load())
      if (stored.id == orphan.definition.rawValue) return stored.lastPID;
    return std::nullopt;
  }
  // Reaps the child once it has ended; false while it runs.
  static bool hasEnded(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
  }
  // A SIGKILL lands a moment after it was sent.
  static bool endsSoon(pid_t pid) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (hasEnded(pid)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context_, std::move(operation));
  }

  asio::io_context context_;
  std::shared_ptr<const platform::ProcessEnumerating> table_ =
      std::make_shared<platform::ProcfsProcessEnumerator>();
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_ =
      concurrency::BlockingIOExecutor::make(context_.get_executor(), "qv.test.orphans", 2);
  std::shared_ptr<InMemoryManagedProcessStorage> storage_ = std::make_shared<InMemoryManagedProcessStorage>();
  std::shared_ptr<testing::Folders> folders_ = std::make_shared<testing::Folders>();
  std::shared_ptr<ManagedRegistry> registry_ = makeRegistry();
  std::shared_ptr<OrphanRecovery> recovery_;
  std::vector<pid_t> children_;
};

TEST_F(OrphanRecoveryTest, ATakenOverOrphanIsStoppedLikeAnyManagedProcess) {
  auto pid = leftRunning();
  auto orphan = orphanOf(pid);
  auto adopted = run(recovery_->adopt(orphan));
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->state,
            domain::ManagedProcessState(State::running{domain::ProcessID(pid), orphan.startedAt}));
  EXPECT_EQ(storedPid(orphan), pid);
  auto stopped = run(registry_->control(domain::ManagedProcessAction::stop, orphan.definition,
                                        domain::makeOperationToken()));
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(std::holds_alternative<State::stopped>(stopped->state));
  EXPECT_TRUE(endsSoon(pid));
}

TEST_F(OrphanRecoveryTest, EndingOrLeavingForgetsTheRunAndActsOnlyOnTheProcessFound) {
  auto stubborn = leftRunning(/*ignoresTerm=*/true);
  auto ending = orphanOf(stubborn);
  auto before = std::chrono::steady_clock::now();
  run(recovery_->terminate(ending));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms) << "killed only after the grace";
  EXPECT_TRUE(endsSoon(stubborn));
  EXPECT_EQ(storedPid(ending), std::nullopt);

  auto kept = leftRunning();
  auto leaving = orphanOf(kept);
  run(recovery_->leave(leaving));
  EXPECT_FALSE(hasEnded(kept));
  EXPECT_EQ(storedPid(leaving), std::nullopt);
  EXPECT_TRUE(run(recovery_->findOrphans()).empty()) << "a process left be is not offered again";

  // The pid now belongs to another process than the one the owner was asked about.
  auto other = leftRunning();
  auto reused = orphanOf(other);
  reused.startedAt -= 1s;
  EXPECT_EQ(run(recovery_->adopt(reused)), std::nullopt);
  run(recovery_->terminate(reused));
  EXPECT_FALSE(hasEnded(other)) << "never signalled";
  EXPECT_EQ(storedPid(reused), std::nullopt);
}

}  // namespace
}  // namespace qv::processes
