// The build-watch service over in-memory storage, watchlists and tokens, scripted providers and a manual
// clock: entrusting and its refusals, forgetting, the poll cycle's events and provider reuse, until-finished
// watches, build cards, and the request service's routing, refusals and journal subjects.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/builds/BuildWatchAgentService.h"
#include "AgentCore/builds/BuildWatchService.h"
#include "AgentCore/AgentCoreTesting.h"
#include "WireProtocol/WireCodec.h"
#include "core/Coder.h"
#include "platform/logging/Logger.h"
#include "support/Harness.h"
#include "support/ScriptedPipelineProvider.h"

namespace qv::agent {
namespace {

using concurrency::testing::runToEnd;
using contracts::LiveActivityStage;
using contracts::LiveActivityStateDTO;
using domain::CIRunID;
using domain::CIStatus;
using namespace std::chrono_literals;

const qv::Uuid accountID = qv::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();
const qv::Uuid otherID = qv::Uuid::parse("5a1c3b0e-7d2f-4e61-9a3b-2c4d5e6f7a8b").value();
const domain::CIAccountID account{accountID};

std::string text(const qv::SecretBytes& secret) {
  return std::string(reinterpret_cast<const char*>(secret.reveal().data()), secret.size());
}

// The in-memory store, refusing saves when told to.
class RefusingTokenStore final : public cicd::CITokenStore {
 public:
  cicd::TokenResult<qv::SecretBytes> token(domain::CIAccountID id) override { return inner.token(id); }
  cicd::TokenResult<void> save(qv::SecretBytes token, domain::CIAccountID id, bool synchronizable) override {
    if (refuses) return refused();
    return inner.save(std::move(token), id, synchronizable);
  }
  cicd::TokenResult<void> remove(domain::CIAccountID id) override { return inner.remove(id); }
  std::optional<std::string> held(const domain::CIAccountID& id) {
    asio::io_context context;
    auto found = runToEnd(context, inner.token(id));
    return found ? std::optional(text(*found)) : std::nullopt;
  }

  cicd::InMemoryTokenStore inner;
  bool refuses = false;

 private:
  static cicd::TokenResult<void> refused() {
    co_return std::unexpected(cicd::TokenStoreFailure{cicd::TokenStoreFailureCase::keychainFailure{-25308}});
  }
};

domain::CIRun runOf(std::string id, CIStatus status, std::string pipeline = "11") {
  domain::CIRun run;
  run.id = CIRunID{std::move(id)};
  run.pipelineID = domain::CIPipelineID{std::move(pipeline)};
  run.projectID = domain::CIProjectID{"octo/app"};
  run.accountID = account;
  run.number = 42;
  run.status = status;
  run.providerStatus = "word";
  run.branch = "main";
  run.createdAt = qv::timestampFromMicroseconds(1'600'000'000'000'000);
  if (status != CIStatus::queued) run.startedAt = qv::timestampFromMicroseconds(1'600'000'010'000'000);
  if (domain::isFinal(status)) run.finishedAt = qv::timestampFromMicroseconds(1'600'000'100'000'000);
  return run;
}

contracts::WatchedPipelineDTO pipelineDTO(std::string id, std::optional<std::string> lastStatus = {},
                                          std::optional<std::string> lastRun = {}, std::optional<bool> untilFinished = {}) {
  return contracts::WatchedPipelineDTO{"octo/app", std::move(id), "Nightly", "app", std::move(lastStatus), std::move(lastRun),
                                       untilFinished};
}

struct Card {
  LiveActivityStateDTO state;
  qv::Uuid subject;
  qv::Timestamp at;
};

struct BuildWatching : ::testing::Test {
  asio::io_context context;
  qv::ManualClock clock;
  std::shared_ptr<InMemoryBuildWatchStorage> storage = std::make_shared<InMemoryBuildWatchStorage>();
  std::shared_ptr<RefusingTokenStore> tokens = std::make_shared<RefusingTokenStore>();
  std::shared_ptr<cicd::InMemoryBuildWatchlistStorage> pipelines = std::make_shared<cicd::InMemoryBuildWatchlistStorage>();
  std::shared_ptr<cicd::InMemoryRunWatchlistStorage> once = std::make_shared<cicd::InMemoryRunWatchlistStorage>();
  std::shared_ptr<cicd::BuildWatchlist> watchlist = cicd::BuildWatchlist::make(context.get_executor(), pipelines);
  std::shared_ptr<cicd::RunWatchlist> runs = cicd::RunWatchlist::make(context.get_executor(), once);
  std::shared_ptr<test::PipelineScript> script = std::make_shared<test::PipelineScript>();
  std::shared_ptr<test::ScriptedProviderFactory> factory = std::make_shared<test::ScriptedProviderFactory>(script);
  std::vector<domain::DomainEvent> events;
  std::vector<Card> cards;
  bool withCards = true;
  std::shared_ptr<BuildWatchService> service;

  void SetUp() override { service = make(); }
  std::shared_ptr<BuildWatchService> make() {
    BuildWatchService::Parts parts;
    parts.storage = storage;
    parts.tokens = tokens;
    parts.watchlist = watchlist;
    parts.runs = runs;
    parts.factory = factory;
    if (withCards)
      parts.activities = [this](LiveActivityStateDTO state, qv::Uuid subject, qv::Timestamp at) -> concurrency::Async<void> {
        cards.push_back(Card{std::move(state), subject, at});
        co_return;
      };
    parts.now = [this] { return clock.now(); };
    parts.publish = [this](domain::DomainEvent event) -> concurrency::Async<void> {
      events.push_back(std::move(event));
      co_return;
    };
    return BuildWatchService::make(context.get_executor(), std::move(parts));
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return runToEnd(context, std::move(operation));
  }
  contracts::TrustBuildAccountRequest request(std::vector<contracts::WatchedPipelineDTO> watched = {pipelineDTO("11")},
                                              std::string token = "tok-1") {
    return contracts::TrustBuildAccountRequest{accountID, "githubActions", "https://ci.example/api", std::string("ann"),
                                               std::move(token), std::move(watched), std::nullopt};
  }
  BuildWatchService::TrustResult trust(contracts::TrustBuildAccountRequest asked) { return run(service->trust(std::move(asked))); }
  std::vector<cicd::WatchedPipeline> watched() { return run(watchlist->all()).value(); }
  std::vector<TrustedBuildAccount> stored() { return run(storage->load()); }
  qv::Uuid cardOf(const std::string& pipeline) { return contracts::BuildActivitySubject::identifier(accountID, pipeline); }
};

TEST_F(BuildWatching, EveryRefusalOfAnEntrustLeavesFilesTokenAndStateAsTheyWere) {
  ASSERT_TRUE(trust(request({pipelineDTO("1")}, "kept")));
  const auto before = stored();
  const auto watchedBefore = watched();
  struct Case {
    std::string kind, apiRoot, token;
    BuildWatchFailure failure;
  };
  const std::vector<Case> cases{
      {"GithubActions", "https://ci.example", "t", BuildWatchFailure::unknownProvider},
      {"circle", "https://ci.example", "t", BuildWatchFailure::unknownProvider},
      {"gitlabCI", "http://ci.example", "t", BuildWatchFailure::malformedAPIRoot},
      {"gitlabCI", "ci.example/api", "t", BuildWatchFailure::malformedAPIRoot},
      {"gitlabCI", "https://", "t", BuildWatchFailure::malformedAPIRoot},
      {"gitlabCI", "https:///api/v4", "t", BuildWatchFailure::malformedAPIRoot},
      {"gitlabCI", "https://ci example", "t", BuildWatchFailure::malformedAPIRoot},
      {"jenkins", "https://ci.example", "", BuildWatchFailure::emptyToken},
  };
  for (const auto& each : cases) {
    auto asked = request({pipelineDTO("2")}, each.token);
    asked.kind = each.kind;
    asked.apiRoot = each.apiRoot;
    EXPECT_EQ(trust(asked).error(), each.failure) << each.kind << " " << each.apiRoot;
  }
  tokens->refuses = true;
  EXPECT_EQ(trust(request({pipelineDTO("2")}, "other")).error(), BuildWatchFailure::keychainFailure);
  tokens->refuses = false;
  storage->refuseSaves(true);
  EXPECT_EQ(trust(request({pipelineDTO("2")}, "other")).error(), BuildWatchFailure::ioFailure);
  auto fresh = request({pipelineDTO("2")}, "other");
  fresh.accountID = otherID;
  EXPECT_EQ(trust(fresh).error(), BuildWatchFailure::ioFailure);
  storage->refuseSaves(false);

  EXPECT_EQ(stored(), before);
  EXPECT_EQ(watched(), watchedBefore);
  EXPECT_EQ(tokens->held(account), "kept") << "the previous token was put back";
  EXPECT_EQ(tokens->held(domain::CIAccountID{otherID}), std::nullopt) << "a new account's token was taken out again";
  EXPECT_EQ(run(service->state()).accountIDs, std::vector<qv::Uuid>{accountID});
}

TEST_F(BuildWatching, AnEntrustStoresTheAccountItsTokenAndBothWatchListsAndAReEntrustMovesItToTheEnd) {
  auto asked = request({pipelineDTO("11", "succeeded"), pipelineDTO("12", "passed", "r3"), pipelineDTO("13", "failed", "r2", false)},
                       " ");
  asked.apiRoot = "https://ci.example:8443/api/v3";
  asked.login.reset();
  const auto setAt = clock.now();
  asked.once = std::vector<contracts::WatchedRunDTO>{
      {"octo/app", "11", "r9", 9, "Nightly", "main", std::nullopt, std::nullopt, setAt, qv::saturatingAdd(setAt, 48h)},
      {"octo/app", "11", "r8", 8, "Nightly", "main", "j1", "deploy", setAt, qv::saturatingAdd(setAt, 1h)},
      {"octo/app", "11", "r7", 7, "Nightly", "", std::nullopt, std::nullopt, setAt, qv::Timestamp::max()},
  };
  const auto state = trust(asked);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->accountIDs, std::vector<qv::Uuid>{accountID});
  EXPECT_EQ(state->concludedOnce, std::vector<std::string>{});
  EXPECT_FALSE(state->lastPolledAt);
  EXPECT_EQ(tokens->held(account), " ") << "a token of spaces is taken as it is";
  EXPECT_EQ(stored(), (std::vector<TrustedBuildAccount>{{accountID, domain::CIProviderKind::githubActions,
                                                           domain::Url::parse("https://ci.example:8443/api/v3").value(), "",
                                                           setAt}}));
  const auto entries = watched();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].lastNotifiedStatus, CIStatus::succeeded);
  EXPECT_EQ(entries[0].lastNotifiedRunID, CIRunID{""}) << "a status without a run keeps an empty run id";
  EXPECT_FALSE(entries[1].lastNotifiedStatus) << "a status that names none leaves the marker out";
  EXPECT_FALSE(entries[1].lastNotifiedRunID);
  EXPECT_EQ(entries[2].untilFinished, false);
  const auto watches = run(runs->all()).value();
  ASSERT_EQ(watches.size(), 3u);
  EXPECT_EQ(watches[0].expiresAt, qv::saturatingAdd(setAt, cicd::WatchedRun::lifetime)) << "at most a day";
  EXPECT_EQ(watches[1].expiresAt, qv::saturatingAdd(setAt, 1h));
  EXPECT_EQ(watches[1].jobID, domain::CIJobID{"j1"});
  EXPECT_EQ(watches[2].expiresAt, qv::saturatingAdd(setAt, cicd::WatchedRun::lifetime)) << "the cap does not overflow";

  auto other = request({}, "tok-2");
  other.accountID = otherID;
  ASSERT_TRUE(trust(other));
  clock.advance(5s);
  auto again = request({}, "tok-3");
  again.login = "bob";
  ASSERT_TRUE(trust(again));
  EXPECT_EQ(run(service->state()).accountIDs, (std::vector<qv::Uuid>{otherID, accountID}));
  EXPECT_EQ(stored().back().login, "bob");
  EXPECT_EQ(stored().back().trustedAt, clock.now());
  EXPECT_EQ(tokens->held(account), "tok-3");
  EXPECT_TRUE(watched().empty()) << "an entrust without pipelines leaves none";
  EXPECT_EQ(run(runs->all()).value().size(), 0u) << "nor one-shot watches";
}

TEST_F(BuildWatching, ForgettingTakesTheTokenAndTheListsAndAnUnknownAccountAnswersTheState) {
  ASSERT_TRUE(trust(request()));
  auto state = run(service->forget(otherID));
  EXPECT_EQ(state.accountIDs, std::vector<qv::Uuid>{accountID});
  state = run(service->forget(accountID));
  EXPECT_EQ(state.accountIDs, std::vector<qv::Uuid>{});
  EXPECT_EQ(state.concludedOnce, std::vector<std::string>{});
  EXPECT_EQ(tokens->held(account), std::nullopt);
  EXPECT_TRUE(watched().empty());
  EXPECT_TRUE(stored().empty());
}

TEST_F(BuildWatching, ACycleAnnouncesOneShotsFirstWithTheirSubjectNamesAndReusesProviders) {
  EXPECT_TRUE(run(service->poll()).empty());
  EXPECT_EQ(factory->made, 0);
  EXPECT_FALSE(run(service->state()).lastPolledAt) << "a cycle without accounts sets no poll time";

  auto asked = request({pipelineDTO("11"), pipelineDTO("12")});
  const auto setAt = clock.now();
  asked.once = std::vector<contracts::WatchedRunDTO>{
      {"octo/app", "13", "r5", 5, "CI", "main", "j1", "deploy", setAt, qv::saturatingAdd(setAt, 1h)}};
  ASSERT_TRUE(trust(asked));
  auto first = runOf("r1", CIStatus::failed, "11");
  auto second = runOf("r2", CIStatus::succeeded, "12");
  second.branch.clear();
  script->setRuns("11", {first});
  script->setRuns("12", {second});
  script->setFresh(runOf("r5", CIStatus::running, "13"));
  auto job = domain::CIJob{};
  job.id = domain::CIJobID{"j1"};
  job.name = "deploy";
  job.status = CIStatus::failed;
  job.providerStatus = "failure";
  job.startedAt = setAt;
  script->setJobs("r5", {job});

  clock.advance(1s);
  const auto notices = run(service->poll());
  ASSERT_EQ(notices.size(), 2u);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].subjectName, "deploy");
  const auto* once = std::get_if<domain::EventKindCase::buildFinished>(&events[0].kind);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->status, CIStatus::failed);
  EXPECT_EQ(once->providerStatus, "failure");
  EXPECT_EQ(once->run->job, domain::CIJobID{"j1"});
  EXPECT_EQ(events[0].subject, (domain::EventSubject{domain::EventSubjectCase::pipeline{accountID, "13"}}));
  EXPECT_EQ(events[1].subjectName, "Nightly \u00B7 main");
  EXPECT_EQ(events[2].subjectName, "Nightly");
  EXPECT_EQ(std::get<domain::EventKindCase::buildFinished>(events[1].kind).run, first.address());
  EXPECT_NE(events[1].id, events[2].id);
  EXPECT_EQ(run(service->state()).lastPolledAt, clock.now());
  EXPECT_EQ(run(service->state()).concludedOnce,
            std::vector<std::string>{cicd::WatchedRun::makeID(account, domain::CIPipelineID{"13"}, CIRunID{"r5"},
                                                              domain::CIJobID{"j1"})});

  run(service->poll());
  EXPECT_EQ(events.size(), 3u) << "nothing is announced twice";
  EXPECT_EQ(factory->made, 1) << "an unchanged account keeps its provider";
  auto relogged = request({pipelineDTO("11"), pipelineDTO("12")});
  relogged.login = "bob";
  ASSERT_TRUE(trust(relogged));
  run(service->poll());
  EXPECT_EQ(factory->made, 2) << "another login makes a new provider";

  // A one-shot watch of a whole run is named by the pipeline, the run's number and its branch.
  cicd::OnceNotice whole{cicd::WatchedRun::ofRun(runOf("1", CIStatus::failed), "CI", clock.now()), runOf("1", CIStatus::failed),
                         std::nullopt};
  EXPECT_EQ(BuildWatchService::subjectName(whole), "CI #42 \u00B7 main");
  whole.run.branch.clear();
  EXPECT_EQ(BuildWatchService::subjectName(whole), "CI #42");
}

TEST_F(BuildWatching, AnUntilFinishedWatchLeavesWhenItsRunConcludedAndIsNotRevivedBySendingItAgain) {
  const auto sent = [](std::string last11) {
    return std::vector{pipelineDTO("11", "succeeded", std::move(last11), true), pipelineDTO("12", "succeeded", "q1", true),
                       pipelineDTO("14", "succeeded", "p1", true)};
  };
  ASSERT_TRUE(trust(request(sent("r1"))));
  script->setRuns("11", {runOf("r2", CIStatus::running), runOf("r1", CIStatus::succeeded)});
  script->failRuns("12");
  script->setRuns("14", {runOf("p1", CIStatus::succeeded, "14")});
  run(service->poll());
  // 11 still runs and 12 was not answered; 14's run had concluded already: it leaves without a notice, and
  // its card ends without an outcome although it never had a card time.
  ASSERT_EQ(watched().size(), 2u);
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].subject, cardOf("14"));
  EXPECT_FALSE(cards[0].state.outcome);

  script->setRuns("11", {runOf("r2", CIStatus::failed), runOf("r1", CIStatus::succeeded)});
  run(service->poll());
  ASSERT_EQ(watched().size(), 1u);
  EXPECT_EQ(watched().front().pipelineID, domain::CIPipelineID{"12"});
  ASSERT_EQ(events.size(), 1u);

  // The device still holds the watches as it sent them, or with the run it saw announced: neither revives them.
  ASSERT_TRUE(trust(request(sent("r1"))));
  EXPECT_EQ(watched().size(), 1u);
  ASSERT_TRUE(trust(request(sent("r2"))));
  EXPECT_EQ(watched().size(), 1u);
  // A plain watch of the same pipeline is no until-finished watch.
  ASSERT_TRUE(trust(request({pipelineDTO("11", "failed", "r2")})));
  EXPECT_EQ(watched().size(), 1u);
  EXPECT_EQ(watched().front().pipelineID, domain::CIPipelineID{"11"});
}

TEST_F(BuildWatching, BuildCardsAreRefreshedEveryTenMinutesEndedWithTheOutcomeAndEndedWithoutOneWhenTheRunVanished) {
  ASSERT_TRUE(trust(request({pipelineDTO("11", "succeeded", "r1"), pipelineDTO("12"), pipelineDTO("13", std::nullopt, std::nullopt, true)})));
  script->setRuns("11", {runOf("r2", CIStatus::queued), runOf("r1", CIStatus::succeeded)});
  script->setRuns("12", {runOf("q1", CIStatus::running, "12")});
  script->setRuns("13", {runOf("s1", CIStatus::running, "13")});
  run(service->poll());
  EXPECT_TRUE(cards.empty()) << "a run first seen going sends nothing";
  clock.advance(599s);
  run(service->poll());
  EXPECT_TRUE(cards.empty());
  clock.advance(1s);
  run(service->poll());
  ASSERT_EQ(cards.size(), 3u) << "at exactly 600 s";
  EXPECT_EQ(cards[0].subject, cardOf("11"));
  EXPECT_EQ(cards[0].state.stage, LiveActivityStage::running);
  EXPECT_EQ(cards[0].state.since, qv::toSecondsSince1970(runOf("r2", CIStatus::queued).createdAt)) << "no start time yet";
  cards.clear();

  // Run r3 fails while the older r2 still runs: the card goes on with r2. Pipeline 12's provider fails, so
  // its card is left alone and its time dropped. Pipeline 13's run concludes: its notice ends the card with
  // the outcome, and the until-finished watch's conclusion does not end it again.
  clock.advance(10s);
  auto r2 = runOf("r2", CIStatus::running);
  script->setRuns("11", {runOf("r3", CIStatus::failed), r2});
  script->failRuns("12");
  script->setRuns("13", {runOf("s1", CIStatus::cancelled, "13")});
  run(service->poll());
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].subject, cardOf("11"));
  EXPECT_EQ(cards[0].state.stage, LiveActivityStage::running);
  EXPECT_EQ(cards[0].state.since, qv::toSecondsSince1970(*r2.startedAt));
  EXPECT_EQ(cards[1].subject, cardOf("13"));
  EXPECT_EQ(cards[1].state.outcome, contracts::LiveActivityOutcome::cancelled);
  EXPECT_EQ(watched().size(), 2u) << "the until-finished watch ended";
  cards.clear();

  // r4 fails with nothing going after it: ended with the outcome at the run's finish time.
  clock.advance(10s);
  const auto r4 = runOf("r4", CIStatus::failed);
  script->setRuns("11", {r4, runOf("r3", CIStatus::failed), runOf("r2", CIStatus::succeeded)});
  script->setRuns("12", {runOf("q1", CIStatus::running, "12")});
  run(service->poll());
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].subject, cardOf("11"));
  EXPECT_EQ(cards[0].state.stage, LiveActivityStage::finished);
  EXPECT_EQ(cards[0].state.outcome, contracts::LiveActivityOutcome::failed);
  EXPECT_EQ(cards[0].state.since, qv::toSecondsSince1970(*r4.finishedAt));
  EXPECT_FALSE(cards[0].state.failedJob);
  cards.clear();

  // Pipeline 12's run vanishes without an outcome worth a notice: its card ends without one, once.
  clock.advance(600s);
  run(service->poll());
  ASSERT_EQ(cards.size(), 1u) << "pipeline 12's card time was dropped with its failure, so it starts over";
  EXPECT_EQ(cards[0].subject, cardOf("12"));
  EXPECT_EQ(cards[0].state.stage, LiveActivityStage::running);
  cards.clear();
  clock.advance(10s);
  script->setRuns("12", {runOf("q1", CIStatus::skipped, "12")});
  run(service->poll());
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].subject, cardOf("12"));
  EXPECT_EQ(cards[0].state.stage, LiveActivityStage::finished);
  EXPECT_FALSE(cards[0].state.outcome);
  EXPECT_EQ(cards[0].state.since, qv::toSecondsSince1970(clock.now()));
  cards.clear();
  run(service->poll());
  EXPECT_TRUE(cards.empty()) << "not ended again";
}

TEST_F(BuildWatching, WithoutACardSenderCardTimesStillMoveAndEndedCardsAreCounted) {
  withCards = false;
  service = make();
  ASSERT_TRUE(trust(request()));
  script->setRuns("11", {runOf("r1", CIStatus::running)});
  run(service->poll());
  auto sink = std::make_shared<platform::RecordingLogSink>();
  auto previous = platform::setLogSink(sink);
  script->setRuns("11", {runOf("r1", CIStatus::skipped)});
  run(service->poll());
  run(service->poll());
  platform::setLogSink(previous);
  std::vector<std::string> lines;
  for (const auto& record : sink->records()) lines.push_back(record.message);
  EXPECT_EQ(lines, std::vector<std::string>{"build cards ended without an outcome: 1"});
}

TEST_F(BuildWatching, TheLogSaysHowLongAfterTheFinishAnOutcomeWasAnnouncedAndTheRefusedTokenNamesTheSecretStore) {
  auto finished = runOf("r1", CIStatus::failed);
  EXPECT_EQ(BuildWatchService::announcementDelay(finished, qv::saturatingAdd(*finished.finishedAt, 12'500ms)), 13);
  EXPECT_EQ(BuildWatchService::announcementDelay(finished, qv::saturatingAdd(*finished.finishedAt, -3s)), 0);
  finished.finishedAt.reset();
  EXPECT_EQ(BuildWatchService::announcementDelay(finished, clock.now()), std::nullopt);

  auto sink = std::make_shared<platform::RecordingLogSink>();
  auto previous = platform::setLogSink(sink);
  tokens->refuses = true;
  (void)trust(request());
  platform::setLogSink(previous);
  const auto records = sink->records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().message, "the secret store refused the build token");
  EXPECT_EQ(records.back().category, "builds");
  EXPECT_EQ(records.back().level, platform::LogLevel::error);
}

TEST_F(BuildWatching, PollingStartsOnceRunsACycleAtOnceAndStops) {
  ASSERT_TRUE(trust(request()));
  script->setRuns("11", {runOf("r1", CIStatus::succeeded)});
  run(service->start());
  run(service->start());
  while (events.empty()) context.run_one();
  concurrency::testing::drain(context);
  service->stop();
  concurrency::testing::drain(context);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(script->takeCalls(), std::vector<std::string>{"runs 11"}) << "one polling task";
}

// The request service.

ServiceRequest requestOf(wire::MessageType type, std::string payload, domain::CapabilitySet rights = domain::CapabilitySet::all) {
  return testing::makeRequest(type, rights, qv::Bytes::fromText(payload));
}

TEST_F(BuildWatching, TheRequestServiceRefusesDelegatedChangesMalformedPayloadsAndOtherTypes) {
  BuildWatchAgentService requests(service);
  const auto delegated = domain::CapabilitySet::view;
  const auto code = [&](wire::MessageType type, std::string payload, domain::CapabilitySet rights) {
    auto outcome = run(requests.handle(requestOf(type, std::move(payload), rights)));
    const auto* failure = testing::failureOf(outcome);
    return failure ? failure->code + "/" + failure->domain + (failure->retryable ? "/retryable" : "") : std::string("answered");
  };
  EXPECT_EQ(code(wire::MessageType::entrustBuildAccount, "garbage", delegated), "BUILD_WATCH_NOT_PERMITTED/cicd");
  EXPECT_EQ(code(wire::MessageType::forgetBuildAccount, "garbage", delegated), "BUILD_WATCH_NOT_PERMITTED/cicd");
  EXPECT_EQ(code(wire::MessageType::watchBuilds, "garbage", delegated), "answered");
  EXPECT_EQ(code(wire::MessageType::entrustBuildAccount, "{}", domain::CapabilitySet::all), "MALFORMED_MESSAGE/protocol");
  EXPECT_EQ(code(wire::MessageType::forgetBuildAccount, R"({"accountID":"nope"})", domain::CapabilitySet::all),
            "MALFORMED_MESSAGE/protocol");
  for (const auto raw : {0x0900, 0x0904, 0x09FF}) {
    auto outcome = run(requests.handle(requestOf(wire::MessageType{static_cast<std::uint16_t>(raw)}, "{}")));
    EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::unsupported>(outcome)) << raw;
  }
  EXPECT_EQ(requests.requiredCapability(wire::MessageType::watchBuilds), domain::CapabilitySet::view);

  auto asked = *wire::WireCodec().encode(request());
  auto answered = run(requests.handle(requestOf(wire::MessageType::entrustBuildAccount, std::string(asked.begin(), asked.end()))));
  const auto* response = std::get_if<ServiceOutcomeCase::response>(&answered);
  ASSERT_TRUE(response);
  const auto state = wire::WireCodec().decode<contracts::BuildWatchStateDTO>(response->payload.span());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->accountIDs, std::vector<qv::Uuid>{accountID});
}

TEST(BuildWatchRequests, RefusalCodesAndJournalSubjectsAreThePeersOwn) {
  struct Case {
    BuildWatchFailure failure;
    std::string code;
    bool retryable;
  };
  for (const auto& each : std::vector<Case>{{BuildWatchFailure::unknownProvider, "UNKNOWN_PROVIDER", false},
                                            {BuildWatchFailure::malformedAPIRoot, "MALFORMED_API_ROOT", false},
                                            {BuildWatchFailure::emptyToken, "EMPTY_TOKEN", false},
                                            {BuildWatchFailure::keychainFailure, "KEYCHAIN_FAILURE", true},
                                            {BuildWatchFailure::ioFailure, "IO_FAILURE", true}}) {
    EXPECT_EQ(BuildWatchAgentService::failure(each.failure), (ServiceFailure{each.code, "cicd", each.retryable, std::nullopt}));
  }
  EXPECT_EQ(wire::MessageType::entrustBuildAccount.rawValue, 0x0901);
  EXPECT_EQ(wire::MessageType::forgetBuildAccount.rawValue, 0x0902);
  EXPECT_EQ(wire::MessageType::watchBuilds.rawValue, 0x0903);

  BuildWatchAgentService requests(nullptr);
  const auto trust = R"({"accountID":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","kind":"jenkins","apiRoot":"https://j","token":"secret-token","watched":[]})";
  auto subject = requests.accessSubject(requestOf(wire::MessageType::entrustBuildAccount, trust));
  ASSERT_TRUE(subject);
  EXPECT_EQ(subject->detail, "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
  EXPECT_EQ(subject->kind, "trust");
  EXPECT_FALSE(subject->path || subject->workspace || subject->reference || subject->bytes);
  subject = requests.accessSubject(requestOf(wire::MessageType::forgetBuildAccount, R"({"accountID":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"})"));
  ASSERT_TRUE(subject);
  EXPECT_EQ(subject->kind, "forget");
  EXPECT_FALSE(requests.accessSubject(requestOf(wire::MessageType::forgetBuildAccount, "garbage")));
  EXPECT_FALSE(requests.accessSubject(requestOf(wire::MessageType::watchBuilds, "{}")));
}

}  // namespace
}  // namespace qv::agent
