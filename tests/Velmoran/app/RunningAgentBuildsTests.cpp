// Build watching in the agent as it runs, reached by a simulated device over loopback QUIC, with the CI
// providers' HTTPS stand-in as the accounts' server: entrusting an account of each kind, its finished runs
// announced on the device's event stream once, until-finished and one-shot watches concluding, a failing
// provider, forgetting and re-entrusting, and every refusal leaving files, token and state as they were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "CICDKit/TokenStore.h"
#include "CICDKit/builds/BuildWatchlist.h"
#include "CICDKit/builds/RunWatchlist.h"
#include "TestComposition.h"
#include "Velmoran/app/AgentRuntime.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/BuildWatchContracts.h"
#include "contracts/NotificationPayload.h"
#include "core/Coder.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/SettingsStore.h"
#include "support/DeviceSimulator.h"
#include "support/ProviderStandIn.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using wire::MessageType;
namespace fs = std::filesystem;

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below `folder` except those below `except`, with its contents.
std::map<std::string, std::string> filesBelow(const fs::path& folder, const fs::path& except = {}) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator(); ++it) {
    if (!except.empty() && it->path().string().starts_with(except.string())) continue;
    if (it->is_regular_file()) files.emplace(fs::relative(it->path(), folder).string(), fileText(it->path()));
  }
  return files;
}

// The agent's secret store, refusing every write while told to, as a locked keychain does.
class RefusingSecretItems final : public platform::SecretItems {
 public:
  explicit RefusingSecretItems(std::shared_ptr<platform::SecretItems> inner) : inner_(std::move(inner)) {}
  std::int32_t add(const std::string& service, const std::string& account, std::span<const std::uint8_t> data) override {
    return refuses ? platform::secret_status::ioFailure : inner_->add(service, account, data);
  }
  std::int32_t update(const std::string& service, const std::string& account, std::span<const std::uint8_t> data) override {
    return refuses ? platform::secret_status::ioFailure : inner_->update(service, account, data);
  }
  platform::SecretRead read(const std::string& service, const std::string& account) const override {
    return inner_->read(service, account);
  }
  std::int32_t remove(const std::string& service, const std::string& account) override {
    return refuses ? platform::secret_status::ioFailure : inner_->remove(service, account);
  }
  std::expected<std::vector<std::string>, std::int32_t> accounts(const std::string& service) const override {
    return inner_->accounts(service);
  }
  std::atomic<bool> refuses = false;

 private:
  std::shared_ptr<platform::SecretItems> inner_;
};

// One CI service as the stand-in plays it, and a pipeline of it whose run is in progress.
struct Provider {
  std::string personality;
  std::string kind;
  std::string apiPath;
  std::string token;
  std::optional<std::string> login;
  std::string project;
  std::string pipeline;
  // The header that carries the token, and its value.
  std::string header;
  std::string credential;
  // Sets the run in progress on branch main, where the service has branches.
  std::function<void(qv::Json&)> onMain;
  std::string subjectName;
};

std::vector<Provider> providers() {
  return {
      {"github", "githubActions", "/api", "gh-write-token", std::nullopt, "octo/app", "12", "Authorization",
       "Bearer gh-write-token",
       [](qv::Json& state) {
         for (auto& run : state["runs"]["octo/app"])
           if (run["id"] == 401) run["head_branch"] = "main";
       },
       "Nightly \u00B7 main"},
      {"gitlab", "gitlabCI", "/api/v4", "glpat-write", std::nullopt, "3", "gitlab-ci", "PRIVATE-TOKEN", "glpat-write",
       [](qv::Json& state) { state["pipelines"][0]["ref"] = "main"; }, "Nightly \u00B7 main"},
      {"jenkins", "jenkins", "/jenkins", "jenkins-token", "ann", "", "deploy", "Authorization",
       "Basic " + qv::base64Encode(qv::Bytes::fromText("ann:jenkins-token").span()), [](qv::Json&) {}, "Nightly"},
      {"teamcity", "teamCity", "/teamcity", "tc-token", std::nullopt, "Alpha", "Alpha_Build", "Authorization",
       "Bearer tc-token", [](qv::Json&) {}, "Nightly \u00B7 main"},
  };
}

std::filesystem::path goldenState(const std::string& personality) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tests/CICDKit/golden" / (personality + "-api") / "state.json";
}

struct RunningAgentBuilds : ::testing::Test {
  static void SetUpTestSuite() { shared = std::make_unique<test::ProviderStandIn>(); }
  static void TearDownTestSuite() { shared.reset(); }
  static inline std::unique_ptr<test::ProviderStandIn> shared;
  test::ProviderStandIn& standIn = *shared;

  test::TemporaryFolder home;
  test::TemporaryFolder stateFolder;
  std::optional<testing::BackgroundContext> background;
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentRuntime> runtime;
  std::optional<testing::SimulatedDevices> devices;
  std::shared_ptr<testing::DeviceSimulator> phone;
  std::unique_ptr<testing::SimulatedStream> events;
  testing::SimulatedDevice identity = testing::SimulatedDevice::fresh("Phone");
  std::map<std::string, std::string> environment{{"HOME", home.path().string()},
                                                 {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                 {"XDG_CONFIG_HOME", (home.path() / "config").string()}};

  fs::path data() const { return home.path() / "data" / "Quorvantel Agent"; }

  void SetUp() override {
    standIn.setRoutes("[]");
    standIn.clearRequests();
  }
  void TearDown() override {
    events.reset();
    if (devices) devices->closeAll();
    phone.reset();
    devices.reset();
    if (runtime) background->await(runtime->stop());
    runtime.reset();
    model.reset();
    background.reset();
  }

  std::shared_ptr<RefusingSecretItems> tokenItems;

  // The agent polls every 100 ms and keeps CI tokens in a secret store that refuses when told to; the phone
  // holds every capability, the other devices theirs.
  void startAgent(std::vector<std::pair<testing::SimulatedDevice, domain::CapabilitySet>> others = {}) {
    platform::FileSettingsStore(data() / "settings.json").set("connections.deviceLimit", std::int64_t{5});
    background.emplace(4);
    auto composition = composeForTest(background->executor(), environment, 100ms);
    tokenItems = std::make_shared<RefusingSecretItems>(composition.secrets);
    composition.buildTokens = std::make_shared<cicd::SecretTokenStore>(
        tokenItems, std::string(cicd::SecretTokenStore::agentService), composition.storageWork);
    ASSERT_TRUE(composition.trustStore->store(identity.trusted(domain::CapabilitySet::all)));
    for (auto& [device, rights] : others) ASSERT_TRUE(composition.trustStore->store(device.trusted(rights)));
    model = AgentModel::make(background->executor(), composition.modelServices());
    runtime = AgentRuntime::make(background->executor(), std::move(composition), model);
    background->await(runtime->start());
    // Held: a later snapshot replaces this one while its status is read.
    const auto started = model->snapshot();
    auto* ready = readyStatus(started->status);
    ASSERT_TRUE(ready) << model->snapshot()->statusTitle();
    identity.port = ready->port;
    identity.agentKey = (*runtime->composition().identity->keyPair())->signingPublicKey();
    devices.emplace();
    phone = devices->greeted(identity);
    auto subscribed = devices->await(phone->stream(MessageType::subscribeNotifications, contracts::EmptyRequest{}));
    ASSERT_TRUE(subscribed) << subscribed.error().text();
    events = std::move(*subscribed);
  }
  const AgentComposition& parts() { return runtime->composition(); }

  void play(const Provider& provider) {
    std::ifstream in(goldenState(provider.personality));
    auto state = qv::parseJson(std::string(std::istreambuf_iterator<char>(in), {})).value();
    provider.onMain(state);
    std::ofstream(stateFolder.path() / "state.json") << state.dump();
    standIn.setPersonality(provider.personality, stateFolder.path());
  }

  // The answer's JSON, or the refusal's code.
  std::string ask(testing::DeviceSimulator& device, MessageType type, const std::string& json) {
    auto answer = devices->await(device.requestJson(type, json));
    if (!answer) return answer.error().code();
    return *answer;
  }
  contracts::BuildWatchStateDTO state(const std::string& json) {
    auto decoded = wire::WireCodec().decode<contracts::BuildWatchStateDTO>(qv::Bytes::fromText(json).span());
    if (!decoded) throw std::runtime_error("not a state: " + json);
    return *decoded;
  }

  // The next announced build within `limit`; none when nothing came.
  std::optional<contracts::NotificationPayload> nextBuild(std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      auto item = devices->await(events->nextItem<contracts::NotificationPayload>(left), left + 5s);
      if (!item || !*item) return std::nullopt;
      if ((*item)->kind == domain::EventKindDiscriminator::buildFinished) return **item;
    }
  }
  // The requests the stand-in saw whose target starts with `prefix`.
  std::vector<qv::Json> requestsTo(const std::string& prefix) {
    std::vector<qv::Json> seen;
    for (const auto& line : standIn.requests()) {
      auto request = qv::parseJson(line).value();
      if (request["target"].get<std::string>().starts_with(prefix)) seen.push_back(std::move(request));
    }
    return seen;
  }
  // Waits until the stand-in saw at least `count` requests to `prefix`.
  bool awaitRequests(const std::string& prefix, std::size_t count, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (requestsTo(prefix).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  template <class Condition>
  bool eventually(Condition condition, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::vector<cicd::WatchedPipeline> watched() { return background->await(parts().buildWatchlist->all()).value(); }
  std::optional<std::string> tokenOf(const qv::Uuid& account) {
    auto token = background->await(parts().buildTokens->token(domain::CIAccountID{account}));
    if (!token) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(token->reveal().data()), token->size());
  }

  static std::string pipelineJSON(const Provider& provider, const std::string& pipeline, const std::string& extra = "") {
    return R"({"projectID":")" + provider.project + R"(","pipelineID":")" + pipeline +
           R"(","pipelineName":"Nightly","projectName":"app")" + extra + "}";
  }
  std::string entrustJSON(const qv::Uuid& account, const Provider& provider, const std::string& watched,
                          const std::string& once = "", std::string apiRoot = "") {
    if (apiRoot.empty()) apiRoot = standIn.url(provider.apiPath);
    return R"({"accountID":")" + account.text() + R"(","kind":")" + provider.kind + R"(","apiRoot":")" + apiRoot + "\"" +
           (provider.login ? R"(,"login":")" + *provider.login + "\"" : std::string()) + R"(,"token":")" + provider.token +
           R"(","watched":[)" + watched + "]" + (once.empty() ? std::string() : R"(,"once":[)" + once + "]") + "}";
  }
};

TEST_F(RunningAgentBuilds, EachKindsFinishedRunIsAnnouncedOnceAndItsWatchesConclude) {
  startAgent();
  for (const auto& provider : providers()) {
    SCOPED_TRACE(provider.personality);
    play(provider);
    standIn.clearRequests();
    const auto account = qv::Uuid::random();
    const auto runsPrefix = provider.apiPath + "/";
    // GitHub: a plain watch of the running workflow, an until-finished watch of one whose last run the device
    // saw announced, and a one-shot watch of a finished job. The others: an until-finished watch of the
    // running pipeline.
    const bool github = provider.personality == "github";
    const auto once = github ? std::string(R"({"projectID":"octo/app","pipelineID":"11","runID":"503","runNumber":3,)"
                                           R"("pipelineName":"CI","branch":"trunk","jobID":"9001","jobName":"build",)"
                                           R"("watchedAt":)") + std::to_string(std::time(nullptr) * 1000) +
                                   R"(,"expiresAt":)" + std::to_string((std::time(nullptr) + 3600) * 1000) + "}"
                             : std::string();
    const auto watchedJSON = github ? pipelineJSON(provider, provider.pipeline) + "," +
                                          pipelineJSON(provider, "11", R"(,"lastStatus":"failed","lastRunID":"503","untilFinished":true)")
                                    : pipelineJSON(provider, provider.pipeline, R"(,"untilFinished":true)");
    const auto answer = ask(*phone, MessageType::entrustBuildAccount, entrustJSON(account, provider, watchedJSON, once));
    ASSERT_EQ(state(answer).accountIDs, std::vector<qv::Uuid>{account}) << answer;
    EXPECT_EQ(tokenOf(account), provider.token);

    // The run in progress is seen, then finishes.
    ASSERT_TRUE(awaitRequests(runsPrefix, 1));
    standIn.advance();
    std::vector<contracts::NotificationPayload> announced;
    while (auto next = nextBuild()) {
      announced.push_back(*next);
      if (next->subjectName == provider.subjectName) break;
    }
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.back().subjectName, provider.subjectName);
    EXPECT_EQ(announced.back().subjectKey, "pipeline:" + account.text() + ":" + provider.pipeline);
    ASSERT_TRUE(announced.back().build);
    EXPECT_EQ(announced.back().build->status, "succeeded");
    if (github) {
      ASSERT_EQ(announced.size(), 2u) << "the job watch, then the run";
      EXPECT_EQ(announced.front().subjectName, "build");
      EXPECT_EQ(announced.front().build->job, "9001");
      const auto read = state(ask(*phone, MessageType::watchBuilds, "{}"));
      EXPECT_EQ(read.concludedOnce, std::vector<std::string>{account.text() + ":11#503#9001"});
      EXPECT_TRUE(read.lastPolledAt);
    }
    // The until-finished watch leaves; what stays is announced no more.
    ASSERT_TRUE(eventually([&] { return watched().size() == (github ? 1u : 0u); }));
    const auto seen = requestsTo(runsPrefix).size();
    if (github) {
      ASSERT_TRUE(awaitRequests(runsPrefix, seen + 3));
    }
    EXPECT_FALSE(nextBuild(300ms)) << "announced once";

    // The token went to the service in its header and is kept in the secret store only.
    const auto requests = requestsTo(runsPrefix);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front()["headers"][provider.header], provider.credential);
    for (const auto& [name, contents] : filesBelow(data(), platform::SecretStore::folderIn(data())))
      EXPECT_EQ(contents.find(provider.token), std::string::npos) << name;

    const auto forgotten = state(ask(*phone, MessageType::forgetBuildAccount, R"({"accountID":")" + account.text() + "\"}"));
    EXPECT_TRUE(forgotten.accountIDs.empty());
  }

  // Each entrust and forget is journaled with its account and what it did, the token nowhere.
  agent::AccessQuery query;
  query.limit = 100;
  const auto records = background->await(parts().accessJournal->query(query));
  std::size_t trusts = 0, forgets = 0;
  for (const auto& record : records) {
    if (record.operation != MessageType::entrustBuildAccount && record.operation != MessageType::forgetBuildAccount) continue;
    ASSERT_TRUE(record.subject && record.subject->detail && record.subject->kind);
    EXPECT_TRUE(qv::Uuid::parse(*record.subject->detail));
    (record.operation == MessageType::entrustBuildAccount ? trusts : forgets) += 1;
    EXPECT_EQ(*record.subject->kind, record.operation == MessageType::entrustBuildAccount ? "trust" : "forget");
  }
  EXPECT_EQ(trusts, 4u);
  EXPECT_EQ(forgets, 4u);
}

TEST_F(RunningAgentBuilds, AFailingProviderAnnouncesNothingUntilItRecoversAndAForgottenAccountIsAskedNoMore) {
  const auto github = providers().front();
  play(github);
  startAgent();
  const auto target = "/api/repos/octo/app/actions/workflows/12/runs";
  standIn.setRoutes(R"([{"targetPrefix":")" + std::string(target) + R"(","status":500,"body":"{}"}])");
  const auto account = qv::Uuid::random();
  ASSERT_EQ(state(ask(*phone, MessageType::entrustBuildAccount, entrustJSON(account, github, pipelineJSON(github, "12")))).accountIDs.size(),
            1u);
  ASSERT_TRUE(awaitRequests(target, 1));
  standIn.advance();
  ASSERT_TRUE(awaitRequests(target, 3));
  standIn.setRoutes(R"([{"targetPrefix":")" + std::string(target) + R"(","status":401,"body":"{\"message\":\"Bad credentials\"}"}])");
  const auto failed = requestsTo(target).size();
  ASSERT_TRUE(awaitRequests(target, failed + 2));
  EXPECT_FALSE(nextBuild(200ms)) << "nothing while the provider fails";
  standIn.setRoutes("[]");
  auto recovered = nextBuild();
  ASSERT_TRUE(recovered) << "the next cycle recovers";
  EXPECT_EQ(recovered->subjectName, "Nightly \u00B7 main");

  // Forgotten: the token is gone and the service hears no more of the account.
  ask(*phone, MessageType::forgetBuildAccount, R"({"accountID":")" + account.text() + "\"}");
  EXPECT_EQ(tokenOf(account), std::nullopt);
  standIn.clearRequests();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(standIn.requests().empty()) << standIn.requests().size() << " requests after the forget";

  // Entrusted again with another API root: a provider for that root serves it.
  const auto other = standIn.url("/api", test::ProviderStandIn::Listener::otherPort);
  ask(*phone, MessageType::entrustBuildAccount, entrustJSON(account, github, pipelineJSON(github, "12"), "", other));
  ASSERT_TRUE(awaitRequests(target, 1));
  for (const auto& request : requestsTo(target)) EXPECT_EQ(request["listener"], "otherPort");
}

TEST_F(RunningAgentBuilds, EveryRefusalLeavesFilesTokenAndStateAsTheyWere) {
  auto delegated = testing::SimulatedDevice::fresh("Delegated");
  auto blind = testing::SimulatedDevice::fresh("Blind");
  startAgent({{delegated, domain::CapabilitySet::view}, {blind, domain::CapabilitySet::files}});
  const auto github = providers().front();
  play(github);
  const auto account = qv::Uuid::random();
  ASSERT_EQ(state(ask(*phone, MessageType::entrustBuildAccount, entrustJSON(account, github, pipelineJSON(github, "12")))).accountIDs.size(),
            1u);
  ASSERT_TRUE(eventually([&] { return fs::exists(data() / "build-watchlist.json"); }));
  const auto before = filesBelow(data());
  const auto buildFiles = [&](const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> kept;
    for (const auto& [name, contents] : files)
      if (name.starts_with("build-")) kept.emplace(name, contents);
    return kept;
  };
  const auto tokenAccounts = [&] {
    return platform::SecretStore(platform::SecretStore::folderIn(data())).accounts(std::string(cicd::SecretTokenStore::agentService));
  };
  const auto tokensBefore = tokenAccounts();
  const auto stateBefore = state(ask(*phone, MessageType::watchBuilds, "{}")).accountIDs;

  const auto withKind = [&](std::string kind, std::string root, std::string token) {
    auto text = entrustJSON(account, github, pipelineJSON(github, "99"), "", std::move(root));
    text = std::regex_replace(text, std::regex(R"("kind":"[^"]*")"), "\"kind\":\"" + kind + "\"");
    return std::regex_replace(text, std::regex(R"("token":"[^"]*")"), "\"token\":\"" + token + "\"");
  };
  const auto root = standIn.url("/api");
  struct Case {
    std::string name, json, code;
  };
  const std::vector<Case> cases{
      {"payload that does not decode", R"({"accountID":"nope"})", "MALFORMED_MESSAGE"},
      {"kind in another letter case", withKind("GitHubActions", root, "t"), "UNKNOWN_PROVIDER"},
      {"unknown kind", withKind("circleci", root, "t"), "UNKNOWN_PROVIDER"},
      {"http root", withKind("githubActions", "http://127.0.0.1/api", "t"), "MALFORMED_API_ROOT"},
      {"root without a host", withKind("githubActions", "https:///api", "t"), "MALFORMED_API_ROOT"},
      {"root that is no address", withKind("githubActions", "not an address", "t"), "MALFORMED_API_ROOT"},
      {"empty token", withKind("githubActions", root, ""), "EMPTY_TOKEN"},
  };
  for (const auto& each : cases) EXPECT_EQ(ask(*phone, MessageType::entrustBuildAccount, each.json), each.code) << each.name;
  EXPECT_EQ(ask(*phone, MessageType::forgetBuildAccount, "[]"), "MALFORMED_MESSAGE");
  tokenItems->refuses = true;
  EXPECT_EQ(ask(*phone, MessageType::entrustBuildAccount, withKind("githubActions", root, "refused-token")), "KEYCHAIN_FAILURE");
  tokenItems->refuses = false;
  EXPECT_EQ(ask(*phone, MessageType{0x0904}, "{}"), "UNSUPPORTED_OPERATION");

  delegated.port = blind.port = identity.port;
  delegated.agentKey = blind.agentKey = identity.agentKey;
  auto asDelegated = devices->greeted(delegated);
  EXPECT_EQ(ask(*asDelegated, MessageType::entrustBuildAccount, "garbage"), "BUILD_WATCH_NOT_PERMITTED");
  EXPECT_EQ(ask(*asDelegated, MessageType::forgetBuildAccount, R"({"accountID":")" + account.text() + "\"}"),
            "BUILD_WATCH_NOT_PERMITTED");
  EXPECT_EQ(state(ask(*asDelegated, MessageType::watchBuilds, "garbage")).accountIDs, stateBefore);
  auto withoutView = devices->greeted(blind);
  for (const auto type : {MessageType::entrustBuildAccount, MessageType::forgetBuildAccount, MessageType::watchBuilds})
    EXPECT_EQ(ask(*withoutView, type, "{}"), "NOT_PERMITTED_FOR_DEVICE");

  EXPECT_EQ(buildFiles(filesBelow(data())), buildFiles(before));
  EXPECT_EQ(tokenAccounts(), tokensBefore);
  EXPECT_EQ(tokenOf(account), github.token);
  EXPECT_EQ(state(ask(*phone, MessageType::watchBuilds, "{}")).accountIDs, stateBefore);
}

// An accounts file that cannot be written needs a user whom permissions bind: run as root, the case runs
// again in a child without root.
TEST_F(RunningAgentBuilds, AnAccountsFileThatCannotBeWrittenUndoesTheEntrust) {
  if (::geteuid() == 0) {
    char self[4096] = {};
    const auto length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const std::string command = std::string("TMPDIR=/tmp setpriv --reuid=65534 --regid=65534 --clear-groups ") + self +
                                " --gtest_filter=RunningAgentBuilds.AnAccountsFileThatCannotBeWrittenUndoesTheEntrust"
                                " > /tmp/qv-builds-unprivileged.log 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << fileText("/tmp/qv-builds-unprivileged.log");
    return;
  }
  startAgent();
  const auto github = providers().front();
  const auto account = qv::Uuid::random();
  ASSERT_EQ(state(ask(*phone, MessageType::entrustBuildAccount, entrustJSON(account, github, pipelineJSON(github, "12")))).accountIDs.size(),
            1u);
  ASSERT_TRUE(eventually([&] { return fs::exists(data() / "build-watchlist.json"); }));
  const auto accounts = fileText(data() / "build-watch.json");
  const auto lists = fileText(data() / "build-watchlist.json");
  auto again = entrustJSON(account, github, pipelineJSON(github, "13"));
  again = std::regex_replace(again, std::regex(R"("token":"[^"]*")"), "\"token\":\"unsaved-token\"");

  fs::permissions(data(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(ask(*phone, MessageType::entrustBuildAccount, again), "IO_FAILURE");
  fs::permissions(data(), fs::perms::owner_all);
  EXPECT_EQ(tokenOf(account), github.token) << "the previous token is back";
  EXPECT_EQ(fileText(data() / "build-watch.json"), accounts);
  EXPECT_EQ(fileText(data() / "build-watchlist.json"), lists);
  EXPECT_EQ(state(ask(*phone, MessageType::watchBuilds, "{}")).accountIDs, std::vector<qv::Uuid>{account});
}

}  // namespace
}  // namespace qv::app
