// The processes request service over the real back ends (a scripted process table, real managed
// children): gates, bad payloads, managed requests with consent, audit and fan-out, and the streams.
#include "AgentCore/processes/ProcessAgentService.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "AgentCore/AgentCoreTesting.h"
#include "support/Harness.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/Sleep.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/TerminalContracts.h"
#include "processes/ManagedRegistry.h"
#include "processes/ProcessObserver.h"
#include "processes/ProcessSampler.h"
#include "processes/ProcessSignaller.h"
#include "processes/RegistryFakes.h"
#include "processes/ScriptedTable.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using security::SecurityEvent;
using testing::failureOf;
using testing::makeRequest;
using wire::MessageType;
namespace Failure = domain::ProcessErrorCase;

const auto everything = domain::CapabilitySet::all;

class ProcessAgentServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_->root = std::filesystem::temp_directory_path() /
                     ("qv-process-service-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folders_->root / "site");
    const auto executor = context_.get_executor();
    auto blocking = concurrency::BlockingIOExecutor::make(executor, "qv.test.processes", 2);
    table_->rows = {{100, processes::testing::owner, "web", processes::testing::epoch, 4096, 0}};
    auto sampler = processes::ProcessSampler::make(executor, table_, blocking, [] { return processes::testing::epoch; });
    registry_ = processes::ManagedRegistry::make(
        executor, {.storage = std::make_shared<processes::InMemoryManagedProcessStorage>(),
                   .directories = folders_,
                   .confirmation = owner_,
                   .blocking = blocking,
                   .sleep = {},
                   .now = {},
                   .grace = 300ms});
    ProcessAgentService::Parts parts;
    parts.executor = executor;
    parts.sampler = sampler;
    parts.observer = processes::ProcessObserver::make(executor, sampler);
    parts.signaller = processes::ProcessSignaller::make(executor, sampler, [] { return processes::testing::epoch; },
                                                        [](int, int) { return 0; });
    parts.registry = registry_;
    parts.directories = folders_;
    parts.auditLog = std::make_shared<security::SecurityAuditLog>(audits_, 100, nullptr, security::systemWallClock());
    parts.blocking = blocking;
    parts.removed = [this](domain::ManagedProcessID id) -> concurrency::Async<void> {
      removedCalls_.push_back(id);
      co_return;
    };
    service_ = std::make_shared<ProcessAgentService>(std::move(parts));
  }
  void TearDown() override {
    run(registry_->stopAll());
    std::filesystem::remove_all(folders_->root);
  }

  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context_, std::move(operation));
  }
  ServiceOutcome ask(MessageType type, std::string payload) {
    return run(service_->handle(makeRequest(type, everything, qv::Bytes::fromText(payload))));
  }
  template <class T>
  T answer(const ServiceOutcome& outcome) {
    const auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome);
    EXPECT_TRUE(response) << (failureOf(outcome) ? failureOf(outcome)->code : "not a response");
    if (!response) return T{};
    return *wire::WireCodec().decode<T>(response->payload.span());
  }
  std::string defineText(const std::string& token, const std::string& folder = "site") {
    return R"({"name":"web","definition":{"command":"sh","arguments":["-c","echo hello; sleep 30"],"workspace":")" +
           workspace_.text() + R"(","directory":[")" + folder + R"("],"environment":{}},"restartPolicy":{"kind":"never"},"token":")" +
           token + R"("})";
  }
  std::vector<SecurityEvent> audits() { return audits_->all(); }
  ServiceItemStream streamOf(ServiceOutcome outcome) {
    auto* stream = std::get_if<ServiceOutcomeCase::stream>(&outcome);
    EXPECT_TRUE(stream) << (failureOf(outcome) ? failureOf(outcome)->code : "not a stream");
    return std::move(stream->items);
  }
  ServiceItemStream::NextResult nextItem(ServiceItemStream& items) {
    auto next = [&items]() -> concurrency::Async<ServiceItemStream::NextResult> { co_return co_await items.next(); };
    return run(next());
  }

  asio::io_context context_;
  qv::Uuid workspace_ = qv::Uuid::random();
  std::shared_ptr<processes::testing::ScriptedTable> table_ = std::make_shared<processes::testing::ScriptedTable>();
  std::shared_ptr<processes::testing::Folders> folders_ = std::make_shared<processes::testing::Folders>();
  std::shared_ptr<processes::testing::Owner> owner_ = std::make_shared<processes::testing::Owner>();
  std::shared_ptr<security::InMemoryAuditStorage> audits_ = std::make_shared<security::InMemoryAuditStorage>();
  std::shared_ptr<processes::ManagedRegistry> registry_;
  std::vector<domain::ManagedProcessID> removedCalls_;
  std::shared_ptr<ProcessAgentService> service_;
};

TEST_F(ProcessAgentServiceTest, GatesFollowTheMessageTable) {
  struct Row {
    MessageType type;
    domain::CapabilitySet capability;
    std::optional<domain::AgentAbility> ability;
  };
  using Ability = domain::AgentAbility;
  const auto control = domain::CapabilitySet::processControl;
  for (const auto& row : std::vector<Row>{
           {MessageType::processSnapshot, domain::CapabilitySet::view, std::nullopt},
           {MessageType::watchProcesses, domain::CapabilitySet::view, std::nullopt},
           {MessageType::signalProcess, control, Ability::terminateProcesses},
           {MessageType::listManagedProcesses, domain::CapabilitySet::view, std::nullopt},
           {MessageType::defineManagedProcess, control, Ability::manageProcesses},
           {MessageType::managedProcessCommand, control, Ability::manageProcesses},
           {MessageType::readProcessLogs, domain::CapabilitySet::view, std::nullopt},
           {MessageType::subscribeProcessState, control, Ability::manageProcesses},
           {MessageType::managedProcessChanged, control, Ability::manageProcesses},
           {MessageType::removeManagedProcess, control, Ability::manageProcesses},
           {MessageType(0x060A), control, Ability::manageProcesses},
       }) {
    EXPECT_EQ(service_->requiredCapability(row.type), row.capability) << row.type.rawValue;
    EXPECT_EQ(service_->requiredAbility(row.type), row.ability) << row.type.rawValue;
  }
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::unsupported>(ask(MessageType(0x060A), "{}")));
}

TEST_F(ProcessAgentServiceTest, PayloadsThatDoNotDecodeAreMalformed) {
  const auto token = qv::Uuid::random().text();
  struct Row {
    MessageType type;
    std::string payload;
  };
  for (const auto& row : std::vector<Row>{
           {MessageType::listManagedProcesses, ""},
           {MessageType::listManagedProcesses, "[]"},
           {MessageType::signalProcess, R"({"pid":4294967396,"signal":"kill","token":")" + token + R"("})"},
           {MessageType::signalProcess, R"({"pid":100,"signal":"hangup","token":")" + token + R"("})"},
           {MessageType::processSnapshot, "{"},
           {MessageType::watchProcesses, R"({"intervalMilliseconds":"often","includeForeign":false})"},
           {MessageType::readProcessLogs, "{}"},
           {MessageType::defineManagedProcess, "{}"},
           {MessageType::removeManagedProcess, R"({"process":"x"})"},
       }) {
    const auto outcome = ask(row.type, row.payload);
    ASSERT_TRUE(failureOf(outcome)) << row.payload;
    EXPECT_EQ(*failureOf(outcome), ServiceFailure::malformedMessage) << row.payload;
  }
  EXPECT_TRUE(answer<contracts::ManagedProcessListDTO>(ask(MessageType::listManagedProcesses, "{}")).processes.empty());
  EXPECT_TRUE(owner_->asked.empty());
}

TEST_F(ProcessAgentServiceTest, SignalsAndSnapshotsReachTheTable) {
  const auto snapshot = answer<contracts::ProcessSnapshotListDTO>(ask(MessageType::processSnapshot, R"({"includeForeign":false})"));
  ASSERT_EQ(snapshot.processes.size(), 1u);
  EXPECT_EQ(snapshot.processes[0].name, "web");

  // The scripted row has no real process behind it, so the signaller finds none to pin.
  const auto missing = ask(MessageType::signalProcess, R"({"pid":101,"signal":"terminate","token":")" +
                                                          qv::Uuid::random().text() + R"("})");
  ASSERT_TRUE(failureOf(missing));
  EXPECT_EQ(failureOf(missing)->code, "PROCESS_NOT_FOUND");
  EXPECT_EQ(failureOf(missing)->domain, "processes");
}

TEST_F(ProcessAgentServiceTest, DefinitionsAreAuditedAndBroadcastOnlyWhenTheyHappen) {
  auto changes = streamOf(ask(MessageType::subscribeProcessState, ""));

  owner_->allows = false;
  const auto refused = ask(MessageType::defineManagedProcess, defineText(qv::Uuid::random().text()));
  ASSERT_TRUE(failureOf(refused));
  EXPECT_EQ(failureOf(refused)->code, "DEFINITION_NOT_CONFIRMED");
  const auto outside = ask(MessageType::defineManagedProcess, defineText(qv::Uuid::random().text(), "outside"));
  ASSERT_TRUE(failureOf(outside));
  EXPECT_EQ(failureOf(outside)->code, "INVALID_WORKING_DIRECTORY");
  EXPECT_EQ(owner_->asked.size(), 1u) << "a refused folder never reaches the owner";
  ASSERT_EQ(audits().size(), 1u);
  EXPECT_EQ(audits()[0].kind, SecurityEvent::Kind::managedProcessDefined);
  EXPECT_EQ(audits()[0].outcome, SecurityEvent::Outcome::denied);
  EXPECT_EQ(audits()[0].deviceID, domain::DeviceID{"DEVICE-A"});
  EXPECT_FALSE(changes.tryNext()) << "nothing was defined";

  owner_->allows = true;
  const auto defined =
      answer<contracts::ManagedProcessDTO>(ask(MessageType::defineManagedProcess, defineText(qv::Uuid::random().text())));
  EXPECT_EQ(defined.name, "web");
  EXPECT_EQ(audits().back().outcome, SecurityEvent::Outcome::succeeded);
  auto item = nextItem(changes);
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->messageType, MessageType::subscribeProcessState);
  const auto event = wire::WireCodec().decode<contracts::ManagedProcessStateEvent>((*item)->payload.span());
  ASSERT_TRUE(event);
  EXPECT_EQ(event->process.id, defined.id);
  EXPECT_FALSE(event->removed);
}

TEST_F(ProcessAgentServiceTest, ARemovalIsToldBeforeItsAcknowledgementAndOnlyOnce) {
  const auto defined =
      answer<contracts::ManagedProcessDTO>(ask(MessageType::defineManagedProcess, defineText(qv::Uuid::random().text())));
  auto changes = streamOf(ask(MessageType::subscribeProcessState, "{}"));
  const auto remove = R"({"process":")" + defined.id.text() + R"(","token":")" + qv::Uuid::random().text() + R"("})";

  for (int repeat = 0; repeat < 2; ++repeat)
    EXPECT_EQ(std::get<ServiceOutcomeCase::response>(ask(MessageType::removeManagedProcess, remove)).payload.asText(),
              "{}");
  EXPECT_EQ(removedCalls_, std::vector{domain::ManagedProcessID{defined.id}});
  EXPECT_EQ(audits().back().kind, SecurityEvent::Kind::managedProcessRemoved);
  const auto written = audits();
  EXPECT_EQ(std::count_if(written.begin(), written.end(),
                          [](const auto& each) { return each.kind == SecurityEvent::Kind::managedProcessRemoved; }),
            1);
  auto item = changes.tryNext();
  ASSERT_TRUE(item && *item && **item) << "handed over before the acknowledgement";
  const auto event = wire::WireCodec().decode<contracts::ManagedProcessStateEvent>((**item)->payload.span());
  EXPECT_EQ(event->removed, true);
  EXPECT_FALSE(changes.tryNext());

  const auto gone = ask(MessageType::managedProcessCommand, R"({"process":")" + defined.id.text() +
                                                                R"(","action":"start","token":")" +
                                                                qv::Uuid::random().text() + R"("})");
  ASSERT_TRUE(failureOf(gone));
  EXPECT_EQ(failureOf(gone)->code, "MANAGED_NOT_FOUND");
}

TEST_F(ProcessAgentServiceTest, LogsStreamAsBinaryFramesAndAnUnknownProcessEndsTheStreamWithItsCode) {
  const auto defined =
      answer<contracts::ManagedProcessDTO>(ask(MessageType::defineManagedProcess, defineText(qv::Uuid::random().text())));
  ask(MessageType::managedProcessCommand, R"({"process":")" + defined.id.text() + R"(","action":"start","token":")" +
                                              qv::Uuid::random().text() + R"("})");
  auto logs = streamOf(ask(MessageType::readProcessLogs, R"({"process":")" + defined.id.text() + R"("})"));
  auto item = nextItem(logs);
  ASSERT_TRUE(item && *item);
  EXPECT_TRUE((*item)->isBinary);
  const auto frame = contracts::ManagedLogFraming::decode((*item)->payload.span());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->bytes.asText(), "hello\n");

  auto unknown = streamOf(ask(MessageType::readProcessLogs, R"({"process":")" + qv::Uuid::random().text() + R"("})"));
  auto end = nextItem(unknown);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().code, "MANAGED_NOT_FOUND");
  EXPECT_EQ(end.error().domain, "processes");
}

TEST_F(ProcessAgentServiceTest, ACancelledSubscriptionLeavesTheOthers) {
  auto broadcaster = service_->broadcaster();
  auto first = service_->changes();
  auto second = service_->changes();
  {
    auto third = service_->changes();
    EXPECT_EQ(broadcaster->subscriberCount(), 3);
  }
  EXPECT_EQ(broadcaster->subscriberCount(), 2);
  domain::ManagedProcess process;
  process.name = "one";
  run(service_->stateBridge()->managedProcessDidChange(process));
  process.name = "two";
  run(service_->stateBridge()->managedProcessDidChange(process));
  for (auto* stream : {&first, &second}) {
    for (const auto* name : {"one", "two"}) {
      auto change = stream->tryNext();
      ASSERT_TRUE(change && *change);
      EXPECT_EQ(contracts::changedProcess(**change).name, name);
    }
  }
}

}  // namespace
}  // namespace qv::agent
