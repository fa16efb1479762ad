// The ai request service over a registry without a terminal opener, with the real pinned claude on pipes
// and its approvals asked over the permission bridge, against the model stub: started, followed, decided
// and stopped through the service's own requests, a delegated device's approval refused for its bits.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../../support/ContextThreads.h"
#include "../../support/PinnedAITools.h"
#include "../../support/ScriptPeer.h"
#include "../../support/TemporaryFolder.h"
#include "../../AIService/AISessionsFakes.h"
#include "AIService/StreamJSONAdapter.h"
#include "AgentCore/ai/AIAgentService.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/AIRequestContracts.h"
#include "contracts/AITranscriptContracts.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wire::MessageType;
using Kind = contracts::AISessionStateDTO::Kind;

class AIAgentServiceLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto refused = test::realToolRunRefused()) GTEST_SKIP() << *refused;
    bin = *test::pinnedAIToolsBin();
    fs::create_directories(temporary.path() / "home");
  }
  template <class T>
  T call(concurrency::Async<T> operation) {
    return qv::ai::testing::runOn(threads.context(), std::move(operation));
  }
  ServiceOutcome ask(MessageType type, const std::string& json, domain::CapabilitySet rights = domain::CapabilitySet::all) {
    ServiceRequest request{type, Bytes::fromText(json), false,
                           SessionContext::make(domain::DeviceID("phone"), rights, ConnectionID{Uuid::random()}), 1,
                           nullptr, {}};
    return call(service->handle(std::move(request)));
  }
  template <class T>
  static std::optional<T> answer(const ServiceOutcome& outcome) {
    const auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome);
    if (!response) return std::nullopt;
    auto decoded = wire::WireCodec().decode<T>(response->payload.span());
    return decoded ? std::optional<T>(*decoded) : std::nullopt;
  }
  // The listed session once it is in `kind`, for a generous while.
  std::optional<contracts::AISessionDTO> reaches(const std::string& id, Kind kind) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto list = answer<contracts::ListAISessionsResponse>(ask(MessageType::listAISessions, "{}")))
        for (const auto& session : list->sessions)
          if (session.id.text() == id && session.state.kind == kind) return session;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  test::TemporaryFolder temporary;
  qv::testing::ContextThreads threads{2};
  fs::path bin;
  std::shared_ptr<ai::AISessions> sessions;
  std::shared_ptr<AIAgentService> service;
};

TEST_F(AIAgentServiceLive, ClaudeOverPipesIsFollowedAndDecidedThroughTheService) {
  auto locator = std::make_shared<ai::testing::FolderLocator>(temporary.path() / "workspaces");
  const auto workspace = locator->add("work");
  const auto work = locator->folder(workspace);
  const std::string making = "touch " + (work / "made").string();
  const auto script = temporary.path() / "script.json";
  std::ofstream(script) << R"({"anthropic":[{"text":"Making.","tool":"Bash","input":{"command":")" << making
                        << R"(","description":"make a file"}},{"text":"Made it."}]})";
  test::ScriptPeer stub(test::testSourceFolder() / "tests/support/model_stub.py",
                        {"0", script.string(), (temporary.path() / "requests.log").string()});
  const std::string port = stub.greeting().substr(stub.greeting().find(' ') + 1);

  ai::AISessions::Setup setup;
  setup.registry = std::make_shared<ai::AdapterRegistry>(
      std::vector<ai::SharedAdapter>{
          std::make_shared<ai::StreamJSONAdapter>(ai::ToolLocator{{bin.string()}}, domain::RiskAssessor::standard())},
      ai::AdapterRegistry::genericFallback());
  setup.locator = locator;
  setup.bridge = ai::PermissionBridge::make(threads.context().get_executor(), temporary.path() / "bridge", temporary.path());
  setup.archive = std::make_shared<ai::SessionArchive>(temporary.path() / "archive", ai::SessionArchive::Limits{});
  setup.clock = std::shared_ptr<const qv::Clock>(&qv::SystemClock::shared(), [](const qv::Clock*) {});
  setup.blocking = concurrency::BlockingIOExecutor::make(threads.context().get_executor(), "quorvantel.test-ai", 2);
  setup.environment = {{"HOME", (temporary.path() / "home").string()},
                       {"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + port},
                       {"ANTHROPIC_API_KEY", "sk-test-stub"},
                       {"PATH", bin.string() + ":/usr/bin:/bin"}};
  setup.home = (temporary.path() / "home").string();
  sessions = ai::AISessions::make(threads.context().get_executor(), setup);
  AIAgentService::Parts parts;
  parts.executor = threads.context().get_executor();
  parts.sessions = sessions;
  service = std::make_shared<AIAgentService>(std::move(parts));

  const auto started = answer<contracts::AISessionDTO>(
      ask(MessageType::startAISession,
          R"({"tool":"claude","workspace":")" + workspace.rawValue.text() + R"(","task":"make a file","token":"t"})"));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->tool.capabilities.tier, contracts::SupportTierDTO::native);
  const auto id = started->id.text();
  const auto asking = reaches(id, Kind::awaitingApproval);
  ASSERT_TRUE(asking && asking->state.approval);
  const auto approval = asking->state.approval->id.text();
  const std::string decide =
      R"({"session":")" + id + R"(","approval":")" + approval + R"(","decision":"approve","token":""})";
  // The command's risk is more than a device that may approve only low-risk actions may take.
  const auto refused = ask(MessageType::decideAIApproval, decide, domain::CapabilitySet(0x1 | 0x2 | 0x4));
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::failure>(refused));
  EXPECT_EQ(std::get<ServiceOutcomeCase::failure>(refused).failure, ServiceFailure::notPermittedForDevice);
  EXPECT_FALSE(fs::exists(work / "made"));

  ASSERT_TRUE(answer<contracts::AcknowledgementDTO>(ask(MessageType::decideAIApproval, decide)));
  ASSERT_TRUE(reaches(id, Kind::awaitingInput));
  EXPECT_TRUE(fs::exists(work / "made"));

  // The transcript the device follows holds the tool's words, its call and its reply.
  auto outcome = ask(MessageType::aiTranscript, R"({"session":")" + id + R"("})");
  auto* stream = std::get_if<ServiceOutcomeCase::stream>(&outcome);
  ASSERT_TRUE(stream);
  std::vector<std::string> texts;
  for (bool replied = false; !replied;) {
    auto next = call(stream->items.next());
    ASSERT_TRUE(next && *next) << ::testing::PrintToString(texts);
    auto entry = wire::WireCodec().decode<contracts::TranscriptEntryDTO>((**next).payload.span());
    ASSERT_TRUE(entry);
    texts.push_back(entry->text.value_or(entry->name.value_or("")));
    replied = entry->text == "Made it.";
  }
  EXPECT_NE(std::ranges::find(texts, "Making."), texts.end()) << ::testing::PrintToString(texts);
  EXPECT_NE(std::ranges::find(texts, making), texts.end()) << ::testing::PrintToString(texts);

  ASSERT_TRUE(answer<contracts::AcknowledgementDTO>(ask(MessageType::stopAISession, R"({"session":")" + id + R"(","token":""})")));
  EXPECT_TRUE(reaches(id, Kind::stopped));
  EXPECT_EQ(setup.bridge->registrationCount(), 0u);
  call(sessions->stopAll());
}

}  // namespace
}  // namespace qv::agent
