// One inspection over in-memory watchlists and scripted providers: which runs of a pipeline are notable,
// the one-shot verdicts, the reconciliation with the pipeline's marker, failures skipped, and the texts.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "CICDKit/builds/BuildWatcher.h"
#include "platform/settings/SettingsStore.h"
#include "support/Harness.h"
#include "support/ScriptedPipelineProvider.h"

namespace qv::cicd {
namespace {

using concurrency::testing::runToEnd;
using domain::CIRunID;
using domain::CIStatus;

const domain::CIAccountID account{qv::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value()};
const domain::CIAccountID otherAccount{qv::Uuid::parse("5a1c3b0e-7d2f-4e61-9a3b-2c4d5e6f7a8b").value()};
const qv::Timestamp now = qv::timestampFromMicroseconds(1'700'000'000'000'000);

domain::CIRun runOf(std::string id, CIStatus status, std::string pipeline = "11", bool started = true) {
  domain::CIRun run;
  run.id = CIRunID{std::move(id)};
  run.pipelineID = domain::CIPipelineID{std::move(pipeline)};
  run.projectID = domain::CIProjectID{"octo/app"};
  run.accountID = account;
  run.number = 42;
  run.status = status;
  run.providerStatus = std::string(qv::rawValue(status));
  run.branch = "main";
  if (started) run.startedAt = now;
  return run;
}

WatchedPipeline watched(std::string pipeline, std::optional<std::string> marker = {},
                        CIStatus markerStatus = CIStatus::succeeded) {
  WatchedPipeline entry{account, domain::CIProjectID{"octo/app"}, domain::CIPipelineID{std::move(pipeline)}, "CI", "app",
                        std::nullopt, std::nullopt, std::nullopt};
  if (marker) {
    entry.lastNotifiedRunID = CIRunID{*marker};
    entry.lastNotifiedStatus = markerStatus;
  }
  return entry;
}

WatchedRun oneShot(std::string run, std::optional<std::string> job = {}, const domain::CIAccountID& of = account) {
  WatchedRun watch{of, domain::CIProjectID{"octo/app"}, domain::CIPipelineID{"11"}, CIRunID{std::move(run)}, 42, "CI", "main",
                   std::nullopt, std::nullopt, now, qv::saturatingAdd(now, WatchedRun::lifetime), std::nullopt};
  if (job) watch.jobID = domain::CIJobID{*job};
  return watch;
}

domain::CIJob jobOf(std::string id, CIStatus status, bool started = true) {
  domain::CIJob job;
  job.id = domain::CIJobID{std::move(id)};
  job.name = "deploy";
  job.status = status;
  job.providerStatus = std::string(qv::rawValue(status));
  if (started) job.startedAt = now;
  return job;
}

struct Inspection : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<test::PipelineScript> script = std::make_shared<test::PipelineScript>();
  std::shared_ptr<test::ScriptedProviderFactory> factory = std::make_shared<test::ScriptedProviderFactory>(script);
  std::shared_ptr<InMemoryBuildWatchlistStorage> pipelines = std::make_shared<InMemoryBuildWatchlistStorage>();
  std::shared_ptr<InMemoryRunWatchlistStorage> once = std::make_shared<InMemoryRunWatchlistStorage>();
  std::shared_ptr<BuildWatchlist> watchlist = BuildWatchlist::make(context.get_executor(), pipelines);
  std::shared_ptr<RunWatchlist> runs = RunWatchlist::make(context.get_executor(), once);
  bool accountsFail = false;
  std::unordered_set<domain::CIAccountID> delegated, delegatedOnce;
  int accountCalls = 0;

  template <class T>
  T run(concurrency::Async<T> operation) {
    return runToEnd(context, std::move(operation));
  }
  // The entries as given, markers included.
  void watch(std::vector<WatchedPipeline> entries) {
    ASSERT_TRUE(run(watchlist->removeAccount(account)));
    ASSERT_TRUE(run(watchlist->replaceEntries(account, std::move(entries))));
  }
  // Only these watches of the account, concluded ones included.
  void follow(std::vector<WatchedRun> watches) {
    ASSERT_TRUE(run(runs->removeAccount(account)));
    ASSERT_TRUE(run(runs->replaceEntries(account, std::move(watches), now)));
  }

  BuildWatcher watcher() {
    domain::CIAccount known{account, domain::CIProviderKind::githubActions, domain::Url::parse("https://ci.example").value(),
                            "ann", "", now};
    return BuildWatcher{
        watchlist,
        factory,
        [this, known]() -> concurrency::Async<std::optional<std::vector<domain::CIAccount>>> {
          ++accountCalls;
          if (accountsFail) co_return std::nullopt;
          co_return std::vector<domain::CIAccount>{known};
        },
        [this]() -> concurrency::Async<std::unordered_set<domain::CIAccountID>> { co_return delegated; },
        runs,
        [this]() -> concurrency::Async<std::unordered_set<domain::CIAccountID>> { co_return delegatedOnce; },
        [] { return now; }};
  }
  BuildInspection inspect() { return run(watcher().inspect()); }
  std::vector<WatchedPipeline> stored() { return run(watchlist->all()).value(); }
};

TEST_F(Inspection, NothingWatchedAsksNoOneButStillPrunesTheOneShotWatches) {
  follow({oneShot("r1")});
  auto lapsed = oneShot("r1");
  ASSERT_TRUE(run(runs->watch(WatchedRun{lapsed.accountID, lapsed.projectID, lapsed.pipelineID, CIRunID{"old"}, 1, "CI", "",
                                         std::nullopt, std::nullopt, now, now, std::nullopt})));
  ASSERT_TRUE(run(runs->unwatch(oneShot("r1").id())));
  EXPECT_EQ(inspect(), BuildInspection{});
  EXPECT_EQ(accountCalls, 0);
  EXPECT_EQ(factory->made, 0);
  EXPECT_EQ(run(runs->all()).value(), std::vector<WatchedRun>{}) << "the lapsed watch was pruned";
}

TEST_F(Inspection, TheNewestConcludedRunIsAnnouncedOnceUnlessANewerOneRunsOrWasAnnounced) {
  struct Case {
    std::string name;
    std::vector<domain::CIRun> runs;
    std::optional<std::string> marker;
    CIStatus markerStatus;
    std::optional<std::string> announced;
    std::optional<std::string> going;
  };
  const std::vector<Case> cases{
      {"first inspection", {runOf("3", CIStatus::failed), runOf("2", CIStatus::succeeded)}, std::nullopt, CIStatus::succeeded, "3", std::nullopt},
      {"newest running", {runOf("4", CIStatus::running), runOf("3", CIStatus::failed)}, std::nullopt, CIStatus::succeeded, std::nullopt, "4"},
      {"newest queued, older running", {runOf("5", CIStatus::queued), runOf("4", CIStatus::running)}, "3", CIStatus::failed, std::nullopt, "5"},
      {"awaiting a decision", {runOf("5", CIStatus::awaitingDecision), runOf("4", CIStatus::failed)}, "3", CIStatus::failed, "4", std::nullopt},
      {"skipped", {runOf("5", CIStatus::skipped), runOf("4", CIStatus::succeeded)}, std::nullopt, CIStatus::succeeded, "4", std::nullopt},
      {"already announced", {runOf("4", CIStatus::failed)}, "4", CIStatus::failed, std::nullopt, std::nullopt},
      {"announced with another status", {runOf("4", CIStatus::succeeded)}, "4", CIStatus::failed, "4", std::nullopt},
      {"a newer run was announced", {runOf("5", CIStatus::skipped), runOf("4", CIStatus::failed)}, "5", CIStatus::skipped, std::nullopt, std::nullopt},
      {"cancelled before it started", {runOf("6", CIStatus::cancelled, "11", false)}, std::nullopt, CIStatus::succeeded, std::nullopt, std::nullopt},
      {"cancelled once started", {runOf("6", CIStatus::cancelled)}, std::nullopt, CIStatus::succeeded, "6", std::nullopt},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    script->setRuns("11", each.runs);
    watch({watched("11", each.marker, each.markerStatus)});
    const auto inspection = inspect();
    EXPECT_TRUE(inspection.answered.contains(watched("11").id()));
    ASSERT_EQ(inspection.notices.size(), each.announced ? 1u : 0u);
    if (each.announced) {
      EXPECT_EQ(inspection.notices.front().run.id, CIRunID{*each.announced});
      EXPECT_EQ(inspection.notices.front().watched, watched("11", each.marker, each.markerStatus)) << "as read before the marker moved";
      EXPECT_EQ(stored().front().lastNotifiedRunID, CIRunID{*each.announced});
      EXPECT_TRUE(inspect().notices.empty()) << "announced once";
    }
    const auto going = inspection.runningFor(watched("11"));
    EXPECT_EQ(going ? std::optional(going->id.rawValue) : std::nullopt, each.going);
  }
}

TEST_F(Inspection, APipelineWhoseProviderFailsOrAnswersNothingIsSkippedAndTheOthersGoOn) {
  watch({watched("10"), watched("11"), watched("12")});
  script->failRuns("10");
  script->setRuns("11", {});
  script->setRuns("12", {runOf("1", CIStatus::succeeded, "12")});
  auto inspection = inspect();
  EXPECT_EQ(inspection.answered, std::set<std::string>{watched("12").id()});
  ASSERT_EQ(inspection.notices.size(), 1u);
  EXPECT_EQ(script->takeCalls(), (std::vector<std::string>{"runs 10", "runs 11", "runs 12"}));

  // Without accounts, or for a delegated account, nothing is asked.
  watch({watched("13")});
  accountsFail = true;
  EXPECT_TRUE(inspect().answered.empty());
  accountsFail = false;
  delegated = {account};
  EXPECT_TRUE(inspect().answered.empty());
  EXPECT_TRUE(script->takeCalls().empty());
}

TEST_F(Inspection, OneShotWatchesAreJudgedByTheirRunOrJob) {
  struct Case {
    std::string name;
    std::optional<std::string> job;
    domain::CIRun fresh;
    std::optional<std::vector<domain::CIJob>> jobs;
    OnceVerdict verdict;
  };
  const std::vector<Case> cases{
      {"run succeeded", std::nullopt, runOf("r", CIStatus::succeeded), std::nullopt, OnceVerdict::notify},
      {"run running", std::nullopt, runOf("r", CIStatus::running), std::nullopt, OnceVerdict::wait},
      {"run waits for a decision", std::nullopt, runOf("r", CIStatus::awaitingDecision), std::nullopt, OnceVerdict::wait},
      {"run skipped", std::nullopt, runOf("r", CIStatus::skipped), std::nullopt, OnceVerdict::drop},
      {"run cancelled before it started", std::nullopt, runOf("r", CIStatus::cancelled, "11", false), std::nullopt, OnceVerdict::drop},
      {"job failed", "j", runOf("r", CIStatus::running), std::vector{jobOf("j", CIStatus::failed)}, OnceVerdict::notify},
      {"job queued", "j", runOf("r", CIStatus::running), std::vector{jobOf("j", CIStatus::queued)}, OnceVerdict::wait},
      {"job skipped", "j", runOf("r", CIStatus::succeeded), std::vector{jobOf("j", CIStatus::skipped)}, OnceVerdict::drop},
      {"job gone while the run runs", "j", runOf("r", CIStatus::running), std::vector{jobOf("k", CIStatus::failed)}, OnceVerdict::wait},
      {"job gone from a finished run", "j", runOf("r", CIStatus::failed), std::vector<domain::CIJob>{}, OnceVerdict::drop},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    std::optional<domain::CIJob> job;
    if (each.jobs)
      for (const auto& listed : *each.jobs)
        if (each.job && listed.id.rawValue == *each.job) job = listed;
    EXPECT_EQ(judgeOnce(oneShot("r", each.job), each.fresh, job), each.verdict);

    // The same through an inspection: concluded watches are marked and no longer active afterwards.
    follow({oneShot("r", each.job)});
    script->setFresh(each.fresh);
    if (each.jobs) script->setJobs("r", *each.jobs);
    const auto inspection = inspect();
    EXPECT_EQ(inspection.onceAsked, 1);
    EXPECT_EQ(inspection.concludedOnce.size(), each.verdict == OnceVerdict::wait ? 0u : 1u);
    EXPECT_EQ(inspection.once.size(), each.verdict == OnceVerdict::notify ? 1u : 0u);
    EXPECT_EQ(run(runs->active(now)).size(), each.verdict == OnceVerdict::wait ? 1u : 0u);
    if (each.verdict == OnceVerdict::notify && each.job) {
      EXPECT_EQ(inspection.once.front().address().job, domain::CIJobID{*each.job});
      EXPECT_EQ(inspection.once.front().status(), CIStatus::failed);
    }
  }
}

TEST_F(Inspection, AOneShotRunThePipelineAnnouncedIsNotAnnouncedAgainAndOneItDidNotMovesTheMarker) {
  // The pipeline announces run 4 in this very inspection: the watch of run 4 concludes silently.
  watch({watched("11", "3")});
  script->setRuns("11", {runOf("4", CIStatus::failed), runOf("3", CIStatus::succeeded)});
  script->setFresh(runOf("4", CIStatus::failed));
  follow({oneShot("4"), oneShot("4", "j")});
  script->setJobs("4", {jobOf("j", CIStatus::failed)});
  auto inspection = inspect();
  EXPECT_EQ(inspection.notices.size(), 1u);
  ASSERT_EQ(inspection.once.size(), 1u) << "the job watch is announced whatever the pipeline did";
  EXPECT_TRUE(inspection.once.front().job);
  EXPECT_EQ(inspection.concludedOnce.size(), 2u);

  // Run 5 concluded while run 6 already runs: the pipeline gives no notice, the watch does, and the marker
  // moves to run 5 so that the pipeline will not announce it later.
  script->setRuns("11", {runOf("6", CIStatus::running), runOf("5", CIStatus::succeeded), runOf("4", CIStatus::failed)});
  script->setFresh(runOf("5", CIStatus::succeeded));
  follow({oneShot("5")});
  inspection = inspect();
  EXPECT_TRUE(inspection.notices.empty());
  ASSERT_EQ(inspection.once.size(), 1u);
  EXPECT_EQ(stored().front().lastNotifiedRunID, CIRunID{"5"});
  script->setRuns("11", {runOf("6", CIStatus::failed), runOf("5", CIStatus::succeeded)});
  inspection = inspect();
  ASSERT_EQ(inspection.notices.size(), 1u);
  EXPECT_EQ(inspection.notices.front().run.id, CIRunID{"6"});

  // A run older than the marker does not move it back.
  follow({oneShot("5")});
  script->setFresh(runOf("5", CIStatus::failed));
  inspection = inspect();
  EXPECT_EQ(inspection.once.size(), 1u);
  EXPECT_EQ(stored().front().lastNotifiedRunID, CIRunID{"6"});
}

TEST_F(Inspection, UnansweredOneShotWatchesAreCountedAndStayActive) {
  follow({oneShot("a"), oneShot("b", "j")});
  ASSERT_TRUE(run(runs->replaceEntries(otherAccount, {oneShot("c", std::nullopt, otherAccount)}, now)));
  script->setFresh(runOf("b", CIStatus::running));
  script->jobs.insert_or_assign("b", std::unexpected(test::PipelineScript::failed()));
  auto inspection = inspect();
  EXPECT_EQ(inspection.onceAsked, 2);
  EXPECT_EQ(inspection.onceUnanswered, 3) << "no answer for a, no jobs for b, no account for c";
  EXPECT_EQ(run(runs->active(now)).size(), 3u);

  delegatedOnce = {account};
  inspection = inspect();
  EXPECT_EQ(inspection.onceLeftToMac, 2);
  EXPECT_EQ(inspection.onceAsked, 0);
}

TEST(BuildNoticeTexts, TitlesAndDetailsNameTheRunAndItsBranch) {
  const auto english = englishProviderTexts();
  auto run = runOf("4", CIStatus::failed);
  BuildNotice notice{watched("11"), run};
  EXPECT_EQ(notice.title(english), "CI: the build failed");
  EXPECT_EQ(notice.detail(), "app \u00B7 main");
  OnceNotice once{oneShot("4"), run, std::nullopt};
  EXPECT_EQ(once.title(english), "CI #42: the build failed");
  EXPECT_EQ(once.detail(), "main");
  once.job = jobOf("j", CIStatus::succeeded);
  EXPECT_EQ(once.title(english), "deploy: the job passed");
  EXPECT_EQ(once.detail(), "CI #42 \u00B7 main");
  notice.run.branch.clear();
  once.run.branch.clear();
  EXPECT_EQ(notice.detail(), "app");
  EXPECT_EQ(once.detail(), "CI #42");
  once.job.reset();
  EXPECT_EQ(once.detail(), "");
  EXPECT_EQ(jobPhrase(CIStatus::awaitingDecision, english), "waiting to start");
  EXPECT_EQ(buildPhrase(CIStatus::skipped, english), "the build was skipped");

  auto defaults = std::make_shared<platform::InMemorySettingsStore>();
  BackgroundRefreshPreferences preferences(defaults);
  EXPECT_TRUE(preferences.buildActivityEnabled());
  defaults->set(BackgroundRefreshPreferences::key, std::string("no"));
  EXPECT_TRUE(preferences.buildActivityEnabled()) << "a value that is not a Bool reads as on";
  preferences.setBuildActivityEnabled(false);
  EXPECT_FALSE(preferences.buildActivityEnabled());
}

}  // namespace
}  // namespace qv::cicd
