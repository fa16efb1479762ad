// The build and run watchlists over their files in a temporary folder and over storages that count, refuse
// or dawdle: the files' exact form, damaged files set aside, the merges, and changes that overlap.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <fstream>

#include "CICDKit/builds/BuildWatchlist.h"
#include "CICDKit/builds/RunWatchlist.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::cicd {
namespace {

namespace fs = std::filesystem;
using concurrency::testing::runToEnd;
using domain::CIRunID;
using domain::CIStatus;

const domain::CIAccountID accountA{qv::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value()};
const domain::CIAccountID accountB{qv::Uuid::parse("5a1c3b0e-7d2f-4e61-9a3b-2c4d5e6f7a8b").value()};

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

WatchedPipeline pipeline(const domain::CIAccountID& account, std::string id, std::optional<std::string> lastRun = {},
                         std::optional<bool> untilFinished = {}) {
  WatchedPipeline entry{account, domain::CIProjectID{"octo/app"}, domain::CIPipelineID{id}, "CI " + id, "app",
                        std::nullopt, std::nullopt, untilFinished};
  if (lastRun) {
    entry.lastNotifiedStatus = CIStatus::succeeded;
    entry.lastNotifiedRunID = CIRunID{*lastRun};
  }
  return entry;
}

qv::Timestamp at(std::int64_t seconds) { return qv::timestampFromMicroseconds(1'700'000'000'000'000 + seconds * 1'000'000); }

WatchedRun runWatch(const domain::CIAccountID& account, std::string run, std::int64_t watchedAt, std::int64_t expiresAt,
                    std::optional<std::int64_t> concludedAt = {}, std::optional<std::string> job = {}) {
  WatchedRun watch{account, domain::CIProjectID{"octo/app"}, domain::CIPipelineID{"11"}, CIRunID{run}, 7, "CI", "main",
                   std::nullopt, std::nullopt, at(watchedAt), at(expiresAt), std::nullopt};
  if (concludedAt) watch.concludedAt = at(*concludedAt);
  if (job) {
    watch.jobID = domain::CIJobID{*job};
    watch.jobName = "deploy";
  }
  return watch;
}

// Counts loads and saves; can refuse saves and yield a few times inside each one, so that a second change
// can start while the first one's save is pending.
template <class T>
class ProbedStorage final : public ListStorage<T> {
 public:
  explicit ProbedStorage(std::vector<T> list = {}) : list_(std::move(list)) {}
  concurrency::Async<std::optional<std::vector<T>>> load() override {
    ++loads;
    if (unreadable) co_return std::nullopt;
    co_return list_;
  }
  concurrency::Async<bool> save(std::vector<T> list) override {
    ++saves;
    auto executor = co_await asio::this_coro::executor;
    for (int step = 0; step < yields; ++step) co_await asio::post(executor, asio::use_awaitable);
    if (refuses) co_return false;
    list_ = std::move(list);
    co_return true;
  }
  const std::vector<T>& stored() const { return list_; }

  int loads = 0, saves = 0, yields = 0;
  bool refuses = false, unreadable = false;

 private:
  std::vector<T> list_;
};

struct Watchlists : ::testing::Test {
  asio::io_context context;
  test::TemporaryFolder folder;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking = concurrency::BlockingIOExecutor::make(context.get_executor(), "test", 2);
  std::vector<fs::path> reported;

  template <class T>
  T run(concurrency::Async<T> operation) {
    return runToEnd(context, std::move(operation));
  }
  template <class Entry>
  std::shared_ptr<FileListStorage<Entry>> file(const std::string& name) {
    return std::make_shared<FileListStorage<Entry>>(folder.path() / name, blocking,
                                                    [this](fs::path file) -> concurrency::Async<void> {
                                                      reported.push_back(file);
                                                      co_return;
                                                    });
  }
};

TEST_F(Watchlists, TheBuildWatchlistFileIsCompactWithSortedKeysAndIdentifiersAsRawValueObjects) {
  const auto path = folder.path() / "data" / "build-watchlist.json";
  auto list = BuildWatchlist::make(context.get_executor(), file<WatchedPipeline>("data/build-watchlist.json"));
  EXPECT_EQ(run(list->all()).value(), std::vector<WatchedPipeline>{});
  EXPECT_FALSE(fs::exists(path)) << "nothing is written before the first change";

  const std::vector<WatchedPipeline> entries{pipeline(accountA, "11", "r1", true), pipeline(accountA, "12")};
  ASSERT_TRUE(run(list->replaceEntries(accountA, entries)));
  EXPECT_EQ(readText(path),
            R"([{"accountID":{"rawValue":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},"lastNotifiedRunID":{"rawValue":"r1"},)"
            R"("lastNotifiedStatus":"succeeded","pipelineID":{"rawValue":"11"},"pipelineName":"CI 11",)"
            R"("projectID":{"rawValue":"octo/app"},"projectName":"app","untilFinished":true},)"
            R"({"accountID":{"rawValue":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},"pipelineID":{"rawValue":"12"},)"
            R"("pipelineName":"CI 12","projectID":{"rawValue":"octo/app"},"projectName":"app"}])");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto again = BuildWatchlist::make(context.get_executor(), file<WatchedPipeline>("data/build-watchlist.json"));
  EXPECT_EQ(run(again->all()).value(), entries);
}

TEST_F(Watchlists, TheRunWatchlistFileWritesInstantsAsSecondsSince2001AndLeavesAbsentKeysOut) {
  auto list = RunWatchlist::make(context.get_executor(), file<WatchedRun>("build-run-watchlist.json"));
  auto watch = runWatch(accountA, "r1", 0, 3600, std::nullopt, "j1");
  // 2001-01-01 00:01:40.5 UTC.
  watch.watchedAt = qv::timestampFromMicroseconds(978'307'300'500'000);
  ASSERT_TRUE(run(list->watch(watch)));
  const auto text = readText(folder.path() / "build-run-watchlist.json");
  EXPECT_TRUE(text.starts_with(R"([{"accountID":{"rawValue":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},"branch":"main","expiresAt":)"))
      << text;
  EXPECT_NE(text.find(R"("jobID":{"rawValue":"j1"},"jobName":"deploy","pipelineID":{"rawValue":"11"},)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("runNumber":7,"watchedAt":100.5}])"), std::string::npos) << text;
  EXPECT_EQ(text.find("concludedAt"), std::string::npos);
  auto again = RunWatchlist::make(context.get_executor(), file<WatchedRun>("build-run-watchlist.json"));
  EXPECT_EQ(run(again->all()).value(), std::vector<WatchedRun>{watch});
}

TEST_F(Watchlists, ADamagedFileIsSetAsideReportedAndReadAsEmptyAndNoCopyIsEverOverwritten) {
  const auto path = folder.path() / "build-watchlist.json";
  const std::string valid = R"({"accountID":{"rawValue":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},"pipelineID":{"rawValue":"11"},)"
                            R"("pipelineName":"CI","projectID":{"rawValue":"p"},"projectName":"app")";
  const std::vector<std::string> damaged{
      "not JSON",
      R"({"entries":[]})",
      "[" + valid + R"(,"lastNotifiedStatus":"passed"}])",
      R"([{"accountID":{"rawValue":"not a uuid"},"pipelineID":{"rawValue":"11"},"pipelineName":"CI","projectID":{"rawValue":"p"},"projectName":"app"}])",
      R"([{"accountID":{"rawValue":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},"pipelineName":"CI","projectID":{"rawValue":"p"},"projectName":"app"}])",
  };
  for (std::size_t index = 0; index < damaged.size(); ++index) {
    std::ofstream(path) << damaged[index];
    auto list = BuildWatchlist::make(context.get_executor(), file<WatchedPipeline>("build-watchlist.json"));
    EXPECT_EQ(run(list->all()).value(), std::vector<WatchedPipeline>{}) << damaged[index];
    ASSERT_TRUE(run(list->replaceEntries(accountB, {pipeline(accountB, "9")})));
    const auto aside = index == 0 ? fs::path(path.string() + ".damaged")
                                  : fs::path(path.string() + ".damaged." + std::to_string(index + 1));
    EXPECT_EQ(readText(aside), damaged[index]);
    ASSERT_EQ(reported.size(), index + 1);
    EXPECT_EQ(reported.back(), path);
  }
  // Extra keys and nulls for optional keys are no damage.
  std::ofstream(path) << "[" + valid + R"(,"lastNotifiedStatus":null,"colour":"blue"}])";
  auto list = BuildWatchlist::make(context.get_executor(), file<WatchedPipeline>("build-watchlist.json"));
  EXPECT_EQ(run(list->all()).value().size(), 1u);
  EXPECT_EQ(reported.size(), damaged.size());

  // A run watch without its expiry damages the whole run watchlist file.
  std::ofstream(folder.path() / "build-run-watchlist.json")
      << R"([{"accountID":{"rawValue":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},"branch":"","pipelineID":{"rawValue":"1"},)"
         R"("pipelineName":"CI","projectID":{"rawValue":"p"},"runID":{"rawValue":"1"},"runNumber":1,"watchedAt":1}])";
  auto runs = RunWatchlist::make(context.get_executor(), file<WatchedRun>("build-run-watchlist.json"));
  EXPECT_EQ(run(runs->all()).value(), std::vector<WatchedRun>{});
  EXPECT_TRUE(fs::exists(folder.path() / "build-run-watchlist.json.damaged"));
}

TEST_F(Watchlists, ReplacingAnAccountsEntriesKeepsMarkersAndPutsTheAccountAfterTheOthers) {
  auto storage = std::make_shared<ProbedStorage<WatchedPipeline>>(std::vector<WatchedPipeline>{
      pipeline(accountA, "1", "r1"), pipeline(accountB, "1"), pipeline(accountA, "2"), pipeline(accountB, "2")});
  auto list = BuildWatchlist::make(context.get_executor(), storage);
  // The device sends another marker and the until-finished mark: only the mark is taken.
  ASSERT_TRUE(run(list->replaceEntries(accountA, {pipeline(accountA, "3"), pipeline(accountA, "1", "r9", true)})));
  auto expected = std::vector<WatchedPipeline>{pipeline(accountB, "1"), pipeline(accountB, "2"), pipeline(accountA, "3"),
                                               pipeline(accountA, "1", "r1", true)};
  EXPECT_EQ(storage->stored(), expected);
  // The same pipeline id under two accounts is two entries.
  EXPECT_NE(expected[0].id(), expected[3].id());
  ASSERT_TRUE(run(list->replaceEntries(accountA, {})));
  EXPECT_EQ(run(list->all()).value(), (std::vector<WatchedPipeline>{pipeline(accountB, "1"), pipeline(accountB, "2")}));
}

TEST_F(Watchlists, ChangesThatChangeNothingWriteOnlyWhereTheListSaysSo) {
  auto storage = std::make_shared<ProbedStorage<WatchedPipeline>>(std::vector<WatchedPipeline>{pipeline(accountA, "1")});
  auto list = BuildWatchlist::make(context.get_executor(), storage);
  ASSERT_TRUE(run(list->removeIDs({})));
  EXPECT_EQ(storage->loads, 0) << "an empty set neither reads nor writes";

  domain::CIRun done;
  done.id = CIRunID{"r5"};
  done.status = CIStatus::failed;
  ASSERT_TRUE(run(list->markNotified(pipeline(accountA, "gone"), done)));
  EXPECT_EQ(storage->saves, 0) << "a mark for an entry that is gone writes nothing";

  domain::CIPipeline watched;
  watched.id = domain::CIPipelineID{"1"};
  watched.accountID = accountA;
  ASSERT_TRUE(run(list->watch(watched, "app")));
  EXPECT_EQ(storage->saves, 0) << "a pipeline already watched is not written again";
  EXPECT_TRUE(run(list->isWatching(watched)));

  watched.id = domain::CIPipelineID{"2"};
  watched.lastRun = done;
  ASSERT_TRUE(run(list->watch(watched, "app")));
  EXPECT_EQ(storage->stored().back().lastNotifiedRunID, CIRunID{"r5"});
  ASSERT_TRUE(run(list->unwatch(watched)));
  ASSERT_TRUE(run(list->unwatch(watched)));
  EXPECT_EQ(storage->saves, 3) << "an unwatch that matched nothing still writes";

  ASSERT_TRUE(run(list->markNotified(pipeline(accountA, "1"), done)));
  EXPECT_EQ(storage->stored().front().lastNotifiedStatus, CIStatus::failed);
  EXPECT_EQ(storage->loads, 1) << "the list is read once";
}

TEST_F(Watchlists, AFailedSaveLeavesTheListAsItWasAndAFailedLoadIsTriedAgain) {
  auto storage = std::make_shared<ProbedStorage<WatchedPipeline>>(std::vector<WatchedPipeline>{pipeline(accountA, "1")});
  storage->unreadable = true;
  auto list = BuildWatchlist::make(context.get_executor(), storage);
  EXPECT_EQ(run(list->all()).error(), WatchlistFailure::unreadable);
  EXPECT_FALSE(run(list->isWatching(domain::CIPipeline{})));
  storage->unreadable = false;
  storage->refuses = true;
  EXPECT_EQ(run(list->replaceEntries(accountA, {})).error(), WatchlistFailure::notSaved);
  EXPECT_EQ(run(list->all()).value(), std::vector<WatchedPipeline>{pipeline(accountA, "1")});
  EXPECT_EQ(storage->loads, 3);
}

TEST_F(Watchlists, AChangeStartedWhileAnotherOnesSaveIsPendingDoesNotUndoIt) {
  auto storage = std::make_shared<ProbedStorage<WatchedPipeline>>(
      std::vector<WatchedPipeline>{pipeline(accountA, "1"), pipeline(accountB, "1")});
  storage->yields = 5;
  auto list = BuildWatchlist::make(context.get_executor(), storage);
  ASSERT_TRUE(run(list->all()));
  domain::CIRun done;
  done.id = CIRunID{"r2"};
  done.status = CIStatus::succeeded;
  auto first = concurrency::testing::start(context, list->markNotified(pipeline(accountA, "1"), done));
  auto second = concurrency::testing::start(context, list->removeAccount(accountB));
  run(list->all());
  ASSERT_TRUE(first->done() && second->done());
  EXPECT_EQ(storage->stored(), std::vector<WatchedPipeline>{pipeline(accountA, "1", "r2")});

  auto runStorage = std::make_shared<ProbedStorage<WatchedRun>>();
  runStorage->yields = 5;
  auto runs = RunWatchlist::make(context.get_executor(), runStorage);
  auto one = concurrency::testing::start(context, runs->watch(runWatch(accountA, "r1", 0, 100)));
  auto two = concurrency::testing::start(context, runs->watch(runWatch(accountA, "r2", 0, 100)));
  run(runs->all());
  EXPECT_EQ(runStorage->stored().size(), 2u);
}

TEST(WatchedPipelineTest, TheLastAnnouncedRunOrANewerOneIsAtOrAfterTheMarker) {
  const auto runsOf = [](std::vector<std::string> ids) {
    std::vector<domain::CIRun> runs;
    for (auto& id : ids) {
      domain::CIRun run;
      run.id = CIRunID{std::move(id)};
      runs.push_back(std::move(run));
    }
    return std::optional(runs);
  };
  struct Case {
    std::optional<std::string> marker;
    std::optional<std::vector<domain::CIRun>> runs;
    std::string candidate;
    bool expected;
  };
  const std::vector<Case> cases{
      {"r2", runsOf({"r3", "r2", "r1"}), "r3", true},  {"r2", runsOf({"r3", "r2", "r1"}), "r2", true},
      {"r2", runsOf({"r3", "r2", "r1"}), "r1", false}, {"r2", runsOf({"r3", "r2", "r1"}), "r9", false},
      {"r0", runsOf({"r3", "r2", "r1"}), "r1", true},  {"r0", runsOf({"r3", "r2", "r1"}), "r9", false},
      {std::nullopt, runsOf({"r3"}), "r9", true},      {std::nullopt, std::nullopt, "r1", true},
      {"r2", std::nullopt, "r2", false},               {"r2", runsOf({}), "r2", false},
  };
  for (const auto& each : cases) {
    auto entry = pipeline(accountA, "1", each.marker);
    EXPECT_EQ(entry.isAtOrAfterLastNotified(CIRunID{each.candidate}, each.runs), each.expected)
        << each.marker.value_or("none") << " / " << each.candidate;
  }
}

TEST_F(Watchlists, OneShotWatchesHaveRunAndJobIdsLapseAtTheirExpiryAndConcludeOnce) {
  auto storage = std::make_shared<ProbedStorage<WatchedRun>>();
  auto runs = RunWatchlist::make(context.get_executor(), storage);
  const auto whole = runWatch(accountA, "r1", 0, 100);
  const auto job = runWatch(accountA, "r1", 0, 200, std::nullopt, "j1");
  EXPECT_EQ(whole.id(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D:11#r1");
  EXPECT_EQ(job.id(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D:11#r1#j1");
  ASSERT_TRUE(run(runs->watch(whole)));
  ASSERT_TRUE(run(runs->watch(job)));
  ASSERT_TRUE(run(runs->watch(runWatch(accountA, "r3", 0, 50, 10))));
  EXPECT_EQ(run(runs->active(at(50))).size(), 2u);
  EXPECT_TRUE(run(runs->isWatching(whole.id(), at(99))));
  EXPECT_FALSE(run(runs->isWatching(whole.id(), at(100))));

  const int saves = storage->saves;
  EXPECT_EQ(run(runs->pruneExpired(at(49))).value(), std::set<std::string>{});
  EXPECT_EQ(storage->saves, saves) << "nothing lapsed, nothing written";
  // The concluded watch lapses unreported; the one expiring at that very instant is pruned and reported.
  EXPECT_EQ(run(runs->pruneExpired(at(100))).value(), std::set<std::string>{whole.id()});
  EXPECT_EQ(run(runs->all()).value(), std::vector<WatchedRun>{job});

  ASSERT_TRUE(run(runs->markConcluded({}, at(101))));
  EXPECT_EQ(storage->saves, saves + 1) << "an empty set writes nothing";
  ASSERT_TRUE(run(runs->markConcluded({"unknown"}, at(101))));
  EXPECT_EQ(storage->saves, saves + 2) << "ids none of which is stored still write the list";
  ASSERT_TRUE(run(runs->markConcluded({job.id()}, at(110))));
  ASSERT_TRUE(run(runs->markConcluded({job.id()}, at(120))));
  EXPECT_EQ(run(runs->all()).value().front().concludedAt, at(110));
}

TEST_F(Watchlists, ADevicesOneShotListReplacesTheAccountsRunningWatchesAndKeepsConcludedOnes) {
  // Stored: B's watch first, then A's concluded r1 (at 50), A's running r2.
  auto storage = std::make_shared<ProbedStorage<WatchedRun>>(std::vector<WatchedRun>{
      runWatch(accountB, "b1", 0, 500), runWatch(accountA, "r1", 0, 500, 50), runWatch(accountA, "r2", 0, 500)});
  auto runs = RunWatchlist::make(context.get_executor(), storage);
  const auto replaced = [&](std::vector<WatchedRun> incoming) {
    auto list = RunWatchlist::make(context.get_executor(), std::make_shared<ProbedStorage<WatchedRun>>(storage->stored()));
    EXPECT_TRUE(run(list->replaceEntries(accountA, std::move(incoming), at(100))));
    std::vector<std::string> ids;
    const auto all = run(list->all()).value();
    for (const auto& each : all) ids.push_back(each.runID.rawValue + (each.concludedAt ? "*" : ""));
    return ids;
  };
  using Ids = std::vector<std::string>;
  // No incoming watch: the running one goes, the concluded one and the other account's stay.
  EXPECT_EQ(replaced({}), (Ids{"b1", "r1*"}));
  // The device's copy of the concluded watch (set before it concluded, or at that instant) changes nothing.
  EXPECT_EQ(replaced({runWatch(accountA, "r1", 0, 500)}), (Ids{"b1", "r1*"}));
  EXPECT_EQ(replaced({runWatch(accountA, "r1", 50, 500)}), (Ids{"b1", "r1*"}));
  // A new watch of that run, set after it concluded, replaces it at the end.
  EXPECT_EQ(replaced({runWatch(accountA, "r1", 51, 500), runWatch(accountA, "r4", 0, 500)}), (Ids{"b1", "r1", "r4"}));
  // Incoming watches that concluded or lapsed already are ignored; duplicates are kept.
  EXPECT_EQ(replaced({runWatch(accountA, "r5", 0, 100), runWatch(accountA, "r6", 0, 500, 10), runWatch(accountA, "r7", 0, 101),
                      runWatch(accountA, "r7", 0, 101)}),
            (Ids{"b1", "r1*", "r7", "r7"}));

  ASSERT_TRUE(run(runs->replaceEntries(accountA, {runWatch(accountA, "r1", 51, 500)}, at(100))));
  ASSERT_TRUE(run(runs->markConcluded({runWatch(accountB, "b1", 0, 0).id()}, at(120))));
  ASSERT_TRUE(run(runs->watch(runWatch(accountB, "a0", 0, 500, 130))));
  EXPECT_EQ(run(runs->concludedIDs(accountB)),
            (std::vector<std::string>{runWatch(accountB, "a0", 0, 0).id(), runWatch(accountB, "b1", 0, 0).id()}))
      << "in text order, whatever the stored order";
  EXPECT_EQ(run(runs->concludedIDs(accountA)), std::vector<std::string>{});
  ASSERT_TRUE(run(runs->removeAccount(accountB)));
  EXPECT_EQ(run(runs->all()).value().size(), 1u);
}

}  // namespace
}  // namespace qv::cicd
