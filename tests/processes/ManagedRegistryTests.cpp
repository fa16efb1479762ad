// The registry over real children: consent, once-per-token requests, changes of what runs, removals
// and the recorded last run.
#include "processes/ManagedRegistry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../support/Harness.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/Sleep.h"
#include "RegistryFakes.h"

namespace qv::processes {
namespace {

using namespace std::chrono_literals;
namespace State = domain::ManagedProcessStateCase;
namespace Failure = domain::ProcessErrorCase;
using testing::Folders;
using testing::Owner;
using Action = domain::ManagedProcessAction;

class ManagedRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_->root = std::filesystem::temp_directory_path() /
                     ("qv-registry-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folders_->root);
    std::filesystem::create_directories(folders_->root);
    registry_ = makeRegistry();
  }
  void TearDown() override {
    run(registry_->stopAll());
    std::filesystem::remove_all(folders_->root);
  }

  std::shared_ptr<ManagedRegistry> makeRegistry() {
    return ManagedRegistry::make(
        context_.get_executor(),
        {.storage = storage_,
         .directories = folders_,
         .confirmation = owner_,
         .blocking = concurrency::BlockingIOExecutor::make(context_.get_executor(), "qv.test.registry", 2),
         .sleep = [](qv::Duration, concurrency::CancelToken token) -> concurrency::Async<bool> {
           co_return co_await concurrency::sleepFor(10ms, std::move(token));
         },
         .now = {},
         .grace = 300ms});
  }

  domain::ManagedProcessDefinition definition(std::vector<std::string> arguments,
                                              std::map<std::string, std::string> environment = {},
                                              std::vector<std::string> folder = {}) {
    return {"sh", std::move(arguments), domain::WorkspacePath{workspace_, std::move(folder)},
            std::move(environment)};
  }
  domain::ManagedProcess define(domain::ManagedProcessDefinition what,
                                domain::RestartPolicy policy = domain::RestartPolicyCase::never{}) {
    auto defined =
        run(registry_->define("web", std::move(what), std::move(policy), domain::makeOperationToken()));
    EXPECT_TRUE(defined);
    return *defined;
  }
  domain::ManagedProcess control(Action action, const domain::ManagedProcess& process) {
    auto done = run(registry_->control(action, process.id, domain::makeOperationToken()));
    EXPECT_TRUE(done) << qv::rawValue(action);
    return done ? *done : process;
  }
  StoredManagedProcess stored(const domain::ManagedProcessID& id) {
    for (auto& record : storage_->load())
      if (record.id == id.rawValue) return record;
    ADD_FAILURE() << "not stored";
    return {};
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context_, std::move(operation));
  }
  void turn(std::chrono::milliseconds span = 20ms) {
    context_.restart();
    context_.run_for(span);
  }
  // Turns the io_context until `done` holds.
  template <class Done>
  bool until(Done done) {
    for (int step = 0; step < 300; ++step) {
      if (done()) return true;
      turn();
    }
    return done();
  }

  asio::io_context context_;
  domain::WorkspaceID workspace_{qv::Uuid::random()};
  std::shared_ptr<InMemoryManagedProcessStorage> storage_ = std::make_shared<InMemoryManagedProcessStorage>();
  std::shared_ptr<Folders> folders_ = std::make_shared<Folders>();
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  std::shared_ptr<ManagedRegistry> registry_;
};

std::optional<std::int32_t> pidOf(const domain::ManagedProcess& process) {
  auto pid = domain::pid(process.state);
  return pid ? std::optional(pid->rawValue) : std::nullopt;
}

TEST_F(ManagedRegistryTest, DefinitionsNeedTheOwnersConsentOncePerToken) {
  auto token = domain::makeOperationToken();
  auto what = definition({"-c", "sleep 30"}, {{"B", "2"}, {"A", "1"}}, {"site"});

  owner_->allows = false;
  EXPECT_EQ(run(registry_->define("web", what, domain::RestartPolicies::standard, token)),
            std::unexpected(domain::ProcessError(Failure::definitionNotConfirmed{})));
  EXPECT_TRUE(run(registry_->list()).empty());
  owner_->allows = true;
  auto defined = run(registry_->define("web", what, domain::RestartPolicies::standard, token));
  ASSERT_TRUE(defined) << "a refusal leaves the token unused";
  EXPECT_EQ(owner_->asked.size(), 2u);
  EXPECT_EQ(owner_->asked.back(),
            (ManagedDefinitionReview{
                "web", "sh -c 'sleep 30'", (folders_->root / "site").string(), {"A", "B"}, {}}));
  EXPECT_TRUE(std::holds_alternative<State::stopped>(defined->state));
  EXPECT_EQ(stored(defined->id).environment, what.environment);

  auto repeated = run(registry_->define("other", what, domain::RestartPolicyCase::never{}, token));
  EXPECT_EQ(repeated, defined);
  EXPECT_EQ(owner_->asked.size(), 2u);
  // The same token from another device is another request.
  auto elsewhere = run(registry_->define("web", what, domain::RestartPolicies::standard, token, "tablet"));
  ASSERT_TRUE(elsewhere);
  EXPECT_NE(elsewhere->id, defined->id);

  auto outside = definition({"-c", "true"}, {}, {"outside"});
  EXPECT_EQ(
      run(registry_->define("web", outside, domain::RestartPolicies::standard, domain::makeOperationToken())),
      std::unexpected(domain::ProcessError(Failure::invalidWorkingDirectory{})));
  EXPECT_EQ(owner_->asked.size(), 3u) << "a refused folder is not shown to the owner";

  // A fresh registry over the same storage finds the definitions; the removed one's token defines anew.
  EXPECT_TRUE(run(registry_->remove(defined->id, domain::makeOperationToken())));
  auto again = run(registry_->define("web", what, domain::RestartPolicies::standard, token));
  ASSERT_TRUE(again);
  EXPECT_NE(again->id, defined->id);
  EXPECT_EQ(run(makeRegistry()->list()).size(), 2u);
}

TEST_F(ManagedRegistryTest, ARepeatWhileTheOwnerIsAskedGetsTheSameAnswer) {
  owner_->holding = true;
  auto token = domain::makeOperationToken();
  auto what = definition({"-c", "sleep 30"});
  auto first = concurrency::testing::start(
      context_, registry_->define("web", what, domain::RestartPolicies::standard, token));
  auto second = concurrency::testing::start(
      context_, registry_->define("web", what, domain::RestartPolicies::standard, token));
  ASSERT_TRUE(until([&] { return !owner_->waiting.empty(); }));
  turn(50ms);
  EXPECT_EQ(owner_->asked.size(), 1u);
  EXPECT_TRUE(run(registry_->list()).empty()) << "listing goes on while the owner decides";
  owner_->release();
  ASSERT_TRUE(until([&] { return first->done() && second->done(); }));
  ASSERT_TRUE(first->value());
  EXPECT_EQ(first->value(), second->value());
  EXPECT_EQ(run(registry_->list()).size(), 1u);
}

TEST_F(ManagedRegistryTest, ControlsActOncePerTokenAndTarget) {
  auto web = define(definition({"-c", "sleep 30"}));
  auto api = define(definition({"-c", "sleep 30"}));
  EXPECT_EQ(run(registry_->control(Action::stop, web.id, domain::makeOperationToken())),
            std::unexpected(domain::ProcessError(Failure::notRunning{web.id})));

  auto token = domain::makeOperationToken();
  auto started = run(registry_->control(Action::start, web.id, token));
  ASSERT_TRUE(started && pidOf(*started));
  EXPECT_EQ(stored(web.id).lastPID, pidOf(*started));
  EXPECT_EQ(run(registry_->control(Action::start, web.id, token)), started) << "a repeat does nothing";
  EXPECT_EQ(run(registry_->control(Action::start, web.id, domain::makeOperationToken())),
            std::unexpected(domain::ProcessError(Failure::alreadyRunning{web.id})));
  auto other = run(registry_->control(Action::start, api.id, token));
  ASSERT_TRUE(other && pidOf(*other)) << "the same token for another process is another request";
  EXPECT_EQ(run(registry_->activeCount()), 2);

  auto restarted = control(Action::restart, web);
  EXPECT_NE(pidOf(restarted), pidOf(*started));
  auto stopped = control(Action::stop, web);
  EXPECT_TRUE(std::holds_alternative<State::stopped>(stopped.state));
  EXPECT_EQ(stored(web.id).lastPID, std::nullopt);

  run(registry_->stopAll());
  EXPECT_EQ(run(registry_->activeCount()), 0);
  EXPECT_EQ(stored(api.id).lastPID, pidOf(*other)) << "stopping everything keeps the last run for recovery";
  auto unknown = domain::ManagedProcessID(qv::Uuid::random());
  EXPECT_EQ(run(registry_->control(Action::start, unknown, domain::makeOperationToken())),
            std::unexpected(domain::ProcessError(Failure::managedNotFound{unknown})));
}

TEST_F(ManagedRegistryTest, EveryLaunchIsRecordedAsTheLastRunAutomaticRestartsIncluded) {
  // Crashes on its first run only, leaving its pid behind, so the restart keeps running.
  auto marker = folders_->root / "ran";
  auto web =
      define(definition({"-c", "if [ -e '" + marker.string() + "' ]; then exec sleep 30; fi; echo $$ > '" +
                                   marker.string() + "'; exit 3"}),
             domain::RestartPolicyCase::onFailure{2, 10ms});
  control(Action::start, web);
  ASSERT_TRUE(until([&] {
    auto now = run(registry_->process(web.id));
    std::ifstream crashed(marker);
    std::int32_t first = 0;
    return now && pidOf(*now) && (crashed >> first) && pidOf(*now) != first;
  }));
  auto restarted = run(registry_->process(web.id));
  EXPECT_TRUE(until([&] { return stored(web.id).lastPID == pidOf(*restarted); }));
  EXPECT_EQ(stored(web.id).lastStartedAt, std::get<State::running>(restarted->state).since);
}

TEST_F(ManagedRegistryTest, UpdatesAskOnlyWhenWhatRunsChanges) {
  auto what = definition({"-c", "echo $GREETING; exec sleep 30"}, {{"GREETING", "one"}});
  auto web = define(what, domain::RestartPolicies::standard);
  auto first = pidOf(control(Action::start, web));
  auto before = owner_->asked.size();

  auto renamed = run(registry_->update(web.id, "site", what, domain::RestartPolicyCase::never{},
                                       domain::makeOperationToken()));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "site");
  EXPECT_EQ(pidOf(*renamed), first) << "a new name keeps the process running";
  EXPECT_EQ(owner_->asked.size(), before);

  auto logs = *run(registry_->logs(web.id));
  ASSERT_TRUE(until([&] { return run(logs->nextSequence()) == 1; }));
  auto changed = what;
  changed.environment["GREETING"] = "two";
  owner_->allows = false;
  EXPECT_EQ(run(registry_->update(web.id, "site", changed, domain::RestartPolicyCase::never{},
                                  domain::makeOperationToken())),
            std::unexpected(domain::ProcessError(Failure::definitionNotConfirmed{})));
  EXPECT_EQ(pidOf(*run(registry_->process(web.id))), first);
  owner_->allows = true;
  auto token = domain::makeOperationToken();
  auto updated = run(registry_->update(web.id, "site", changed, domain::RestartPolicyCase::never{}, token));
  ASSERT_TRUE(updated && pidOf(*updated));
  EXPECT_NE(pidOf(*updated), first);
  EXPECT_EQ(owner_->asked.back().previous,
            (ManagedDefinitionReview::Previous{"sh -c 'echo $GREETING; exec sleep 30'", std::nullopt}));
  EXPECT_EQ(stored(web.id).lastPID, pidOf(*updated));
  EXPECT_EQ(run(registry_->update(web.id, "site", changed, domain::RestartPolicyCase::never{}, token)),
            updated);

  // The new run's output continues the numbering in a new log.
  auto renewed = *run(registry_->logs(web.id));
  EXPECT_NE(renewed, logs);
  auto reader = run(renewed->subscribe(std::nullopt));
  auto greeting = run(reader.next());
  ASSERT_TRUE(greeting && *greeting);
  EXPECT_EQ((*greeting)->sequence, 1u);
  EXPECT_EQ((*greeting)->bytes, (qv::Bytes{'t', 'w', 'o', '\n'}));

  // A stopped process takes the change without starting.
  control(Action::stop, web);
  changed.command = "/bin/sh";
  auto idle = run(registry_->update(web.id, "site", changed, domain::RestartPolicyCase::never{},
                                    domain::makeOperationToken()));
  ASSERT_TRUE(idle);
  EXPECT_TRUE(std::holds_alternative<State::stopped>(idle->state));
  EXPECT_EQ(stored(web.id).command, "/bin/sh");
}

TEST_F(ManagedRegistryTest, ARemovalDuringAChangedUpdateLeavesNothingRunning) {
  // SIGTERM is ignored: the update's stop lasts the whole grace, and the removal arrives meanwhile.
  auto what = definition({"-c", "trap '' TERM; echo ready; sleep 30 & wait"});
  auto web = define(what);
  auto first = pidOf(control(Action::start, web));
  auto logs = *run(registry_->logs(web.id));
  ASSERT_TRUE(until([&] { return run(logs->nextSequence()) == 1; }));
  auto changed = what;
  changed.arguments = {"-c", "exec sleep 31"};
  auto updating = concurrency::testing::start(
      context_, registry_->update(web.id, "web", changed, domain::RestartPolicyCase::never{},
                                  domain::makeOperationToken()));
  ASSERT_TRUE(until([&] { return !owner_->asked.empty(); }));
  turn(50ms);
  ASSERT_FALSE(updating->done()) << "the old run holds out for its grace";
  auto removing =
      concurrency::testing::start(context_, registry_->remove(web.id, domain::makeOperationToken()));
  ASSERT_TRUE(until([&] { return updating->done() && removing->done(); }));
  ASSERT_TRUE(removing->value() && *removing->value());
  EXPECT_TRUE(run(registry_->list()).empty());
  EXPECT_EQ(run(registry_->activeCount()), 0);
  EXPECT_TRUE(storage_->load().empty());
  if (updating->value()) {
    auto second = pidOf(*updating->value());
    ASSERT_TRUE(second);
    EXPECT_TRUE(until([&] { return ::kill(*second, 0) != 0; })) << "the new run was stopped by the removal";
  }
  EXPECT_NE(::kill(*first, 0), 0);

  EXPECT_EQ(run(registry_->remove(web.id, domain::makeOperationToken())),
            std::unexpected(domain::ProcessError(Failure::managedNotFound{web.id})));
  auto used = domain::makeOperationToken();
  auto another = define(what);
  EXPECT_TRUE(run(registry_->remove(another.id, used)));
  auto repeated = run(registry_->remove(another.id, used));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(*repeated, std::nullopt) << "a used token answers none";
}

}  // namespace
}  // namespace qv::processes
