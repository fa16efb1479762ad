// The request path: routing, refusals in their order, journal records and diagnostic events.
#include <gtest/gtest.h>

#include "AgentCore/ServiceRegistry.h"
#include "AgentCore/AgentCoreTesting.h"

namespace qv::agent {
namespace {

using concurrency::testing::runToEnd;
using diagnostics::DiagnosticEvent;
using domain::AgentAbility;
using domain::AgentPermissions;
using domain::CapabilitySet;
using testing::failureOf;
using testing::makeRequest;
using testing::RecordingDiagnostics;
using testing::RecordingJournal;
using testing::ScriptedService;
using wire::MessageType;
using wire::ServiceDomain;

struct RegistryFixture : ::testing::Test {
  asio::io_context context;
  ManualClock clock;
  std::shared_ptr<RecordingJournal> journal = std::make_shared<RecordingJournal>();
  std::shared_ptr<RecordingDiagnostics> diagnostics = std::make_shared<RecordingDiagnostics>();

  ServiceRegistry makeRegistry(std::shared_ptr<AgentPermissionsProviding> permissions = nullptr) {
    return ServiceRegistry(journal, diagnostics, std::move(permissions), [this] { return clock.now(); },
                           diagnostics::OperationSignposts::disabled());
  }
  ServiceOutcome handle(ServiceRegistry& registry, ServiceRequest request) {
    return runToEnd(context, registry.handle(std::move(request)));
  }
};

TEST_F(RegistryFixture, TypesWithoutAServiceAreUnsupportedAndJournaledWithoutSubject) {
  auto registry = makeRegistry();
  registry.registerService(std::make_shared<ScriptedService>(ServiceDomain::control));
  for (std::uint16_t number : {0x0000, 0x0C00, 0x0500}) {
    auto outcome = handle(registry, makeRequest(MessageType{number}, CapabilitySet::all));
    ASSERT_NE(failureOf(outcome), nullptr) << number;
    EXPECT_EQ(*failureOf(outcome), ServiceFailure::unsupportedOperation);
  }
  ASSERT_EQ(journal->records.size(), 3u);
  for (const auto& record : journal->records) {
    EXPECT_EQ(record.outcome, AccessOutcome(AccessOutcomeCase::unsupported{}));
    EXPECT_FALSE(record.subject);
  }
  EXPECT_TRUE(diagnostics->events.empty());
}

TEST_F(RegistryFixture, ASessionWithoutCapabilitiesMayNotUseEvenWhatNeedsNone) {
  auto registry = makeRegistry();
  auto control = std::make_shared<ScriptedService>(ServiceDomain::control);
  registry.registerService(control);
  auto refused = handle(registry, makeRequest(MessageType::latencyEcho, CapabilitySet()));
  ASSERT_NE(failureOf(refused), nullptr);
  EXPECT_EQ(*failureOf(refused), ServiceFailure::notAuthorized);
  EXPECT_TRUE(journal->records.empty());
  EXPECT_EQ(control->calls, 0);

  auto served = handle(registry, makeRequest(MessageType::latencyEcho, CapabilitySet::view));
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::response>(served));
  EXPECT_EQ(control->calls, 1);
}

TEST_F(RegistryFixture, AMissingCapabilityIsDeniedWithTheRequestsSubjectAndNoDiagnosticEvent) {
  auto registry = makeRegistry();
  auto git = std::make_shared<ScriptedService>(ServiceDomain::git);
  git->capability = CapabilitySet::git;
  AccessSubject subject;
  subject.workspace = "W";
  subject.path = "src/main.cpp";
  git->subject = subject;
  registry.registerService(git);
  auto outcome = handle(registry, makeRequest(MessageType::gitStatus, CapabilitySet::of({CapabilitySet::view, CapabilitySet::files})));
  ASSERT_NE(failureOf(outcome), nullptr);
  EXPECT_EQ(*failureOf(outcome), ServiceFailure::notPermittedForDevice);
  ASSERT_EQ(journal->records.size(), 1u);
  EXPECT_EQ(journal->records[0].outcome, AccessOutcome(AccessOutcomeCase::denied{}));
  EXPECT_EQ(journal->records[0].subject, git->subject);
  EXPECT_EQ(journal->records[0].device, domain::DeviceID{"DEVICE-A"});
  EXPECT_TRUE(diagnostics->events.empty());
  EXPECT_EQ(git->calls, 0);
}

TEST_F(RegistryFixture, ASwitchedOffAbilityIsRefusedWithItsNameAndReason) {
  auto registry = makeRegistry(std::make_shared<FixedAgentPermissions>(AgentPermissions::none));
  auto processes = std::make_shared<ScriptedService>(ServiceDomain::processes);
  processes->capability = CapabilitySet::processControl;
  processes->ability = AgentAbility::terminateProcesses;
  registry.registerService(processes);
  auto outcome = handle(registry, makeRequest(MessageType::signalProcess, CapabilitySet::all));
  ASSERT_NE(failureOf(outcome), nullptr);
  EXPECT_EQ(failureOf(outcome)->code, "DISABLED_ON_MAC");
  EXPECT_EQ(failureOf(outcome)->details->ability, "terminateProcesses");
  ASSERT_EQ(journal->records.size(), 1u);
  EXPECT_EQ(journal->records[0].outcome, AccessOutcome(AccessOutcomeCase::denied{}));
  ASSERT_EQ(diagnostics->events.size(), 1u);
  const auto& event = diagnostics->events[0];
  EXPECT_EQ(event.level, DiagnosticEvent::Level::warning);
  EXPECT_EQ(event.area, DiagnosticEvent::Area::processes);
  EXPECT_EQ(event.title, "Signal sent to a process \u2014 denied");
  ASSERT_EQ(event.details.size(), 1u);
  EXPECT_EQ(event.details[0].name, "reason");
  EXPECT_EQ(event.details[0].value, "terminating processes is turned off on this computer");
  EXPECT_EQ(processes->calls, 0);
}

TEST_F(RegistryFixture, WithoutASwitchProviderAbilitiesAreNotChecked) {
  auto registry = makeRegistry();
  auto processes = std::make_shared<ScriptedService>(ServiceDomain::processes);
  processes->ability = AgentAbility::terminateProcesses;
  registry.registerService(processes);
  auto outcome = handle(registry, makeRequest(MessageType::signalProcess, CapabilitySet::all));
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::response>(outcome));
}

TEST_F(RegistryFixture, ServedRequestsAreTitledByOutcomeAndDuration) {
  struct Case {
    const char* name;
    std::chrono::microseconds takes;
    std::function<ServiceOutcome(const ServiceRequest&)> answer;
    DiagnosticEvent::Level level;
    std::string title;
    AccessOutcome journaled;
  };
  const std::vector<Case> cases = {
      {"quick", std::chrono::microseconds(999'000), nullptr, DiagnosticEvent::Level::routine, "File read",
       AccessOutcomeCase::succeeded{}},
      {"slow", std::chrono::seconds(1), nullptr, DiagnosticEvent::Level::warning, "File read \u2014 unusually slow",
       AccessOutcomeCase::succeeded{}},
      {"failed", std::chrono::milliseconds(5),
       [](const ServiceRequest&) { return failureOutcome({"NOT_FOUND", "files", false, {}}); },
       DiagnosticEvent::Level::failure, "File read \u2014 failed", AccessOutcomeCase::failed{"NOT_FOUND"}},
      {"unsupported", std::chrono::milliseconds(5),
       [](const ServiceRequest&) { return ServiceOutcome(ServiceOutcomeCase::unsupported{}); },
       DiagnosticEvent::Level::warning, "Unknown operation requested", AccessOutcomeCase::unsupported{}},
  };
  for (const auto& c : cases) {
    journal->records.clear();
    diagnostics->events.clear();
    auto registry = makeRegistry();
    auto files = std::make_shared<ScriptedService>(ServiceDomain::files);
    files->answer = c.answer;
    files->onHandle = [this, takes = c.takes] { clock.advance(takes); };
    registry.registerService(files);
    handle(registry, makeRequest(MessageType::readFile, CapabilitySet::all));
    ASSERT_EQ(journal->records.size(), 1u) << c.name;
    EXPECT_EQ(journal->records[0].outcome, c.journaled) << c.name;
    ASSERT_EQ(diagnostics->events.size(), 1u) << c.name;
    EXPECT_EQ(diagnostics->events[0].level, c.level) << c.name;
    EXPECT_EQ(diagnostics->events[0].title, c.title) << c.name;
    EXPECT_EQ(diagnostics->events[0].area, DiagnosticEvent::Area::files) << c.name;
  }
}

TEST_F(RegistryFixture, EventDetailsCarrySubjectFailureReasonAndTime) {
  auto registry = makeRegistry();
  auto files = std::make_shared<ScriptedService>(ServiceDomain::files);
  AccessSubject subject;
  subject.path = "notes.txt";
  subject.detail = "x";
  subject.bytes = 1500;
  subject.kind = "trash";
  files->subject = subject;
  files->answer = [](const ServiceRequest&) { return failureOutcome({"IO_FAILURE", "files", true, {}}); };
  files->onHandle = [this] { clock.advance(std::chrono::milliseconds(1250)); };
  registry.registerService(files);
  handle(registry, makeRequest(MessageType::deleteItem, CapabilitySet::all));
  ASSERT_EQ(diagnostics->events.size(), 1u);
  const auto& event = diagnostics->events[0];
  EXPECT_EQ(event.title, "Moved to the Trash \u2014 failed");
  const std::vector<DiagnosticEvent::Detail> expected = {
      {"what", "notes.txt", true}, {"detail", "x", true}, {"size", "2 KB", false},
      {"reason", "IO_FAILURE", false}, {"took", "1.2 sec", false}};
  EXPECT_EQ(event.details, expected);
}

TEST_F(RegistryFixture, UnsupportedOutcomesNameTheCode) {
  auto registry = makeRegistry();
  auto preview = std::make_shared<ScriptedService>(ServiceDomain::localPreview);
  preview->answer = [](const ServiceRequest&) { return ServiceOutcome(ServiceOutcomeCase::unsupported{}); };
  registry.registerService(preview);
  handle(registry, makeRequest(MessageType{0x0A05}, CapabilitySet::all));
  ASSERT_EQ(diagnostics->events.size(), 1u);
  const std::vector<DiagnosticEvent::Detail> expected = {{"code", "0x0A05", false}};
  EXPECT_EQ(diagnostics->events[0].details, expected);
}

TEST_F(RegistryFixture, HighFrequencyTypesAreServedWithoutJournalOrEvent) {
  auto registry = makeRegistry(std::make_shared<FixedAgentPermissions>(AgentPermissions::none));
  auto transfer = std::make_shared<ScriptedService>(ServiceDomain::transfer);
  transfer->capability = CapabilitySet::files;
  registry.registerService(transfer);
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::response>(
      handle(registry, makeRequest(MessageType::transferChunk, CapabilitySet::all))));
  EXPECT_NE(failureOf(handle(registry, makeRequest(MessageType::transferChunk, CapabilitySet::view))), nullptr);
  EXPECT_TRUE(journal->records.empty());
  EXPECT_TRUE(diagnostics->events.empty());
}

TEST(ServiceRegistryTables, JournaledTypesAndAreas) {
  for (MessageType type : {MessageType::terminalInput, MessageType::reportDeviceCopy, MessageType::transferChunk,
                           MessageType::acknowledgeTransferChunk, MessageType::requestUploadAcknowledgements,
                           MessageType::previewTunnelData, MessageType::previewTunnelWindow,
                           MessageType::previewTunnelHalfClose})
    EXPECT_FALSE(ServiceRegistry::isJournaled(type)) << type.rawValue;
  EXPECT_TRUE(ServiceRegistry::isJournaled(MessageType::terminalOutput));
  using Area = DiagnosticEvent::Area;
  const std::vector<std::pair<std::uint16_t, Area>> areas = {
      {0x0000, Area::connection}, {0x001A, Area::connection}, {0x0100, Area::connection}, {0x0201, Area::terminal},
      {0x0301, Area::files},      {0x0311, Area::files},      {0x0400, Area::files},      {0x0B00, Area::files},
      {0x0500, Area::git},        {0x0600, Area::processes},  {0x0A00, Area::processes},  {0x0700, Area::ai},
      {0x0800, Area::notifications}, {0x0903, Area::builds},
  };
  for (auto [number, area] : areas) EXPECT_EQ(ServiceRegistry::diagnosticArea(MessageType{number}), area) << number;
}

TEST(ServiceRegistryTables, DurationAndByteTexts) {
  using std::chrono::microseconds;
  EXPECT_EQ(ServiceRegistry::durationText(microseconds(0)), "0 ms");
  EXPECT_EQ(ServiceRegistry::durationText(microseconds(999'999)), "999 ms");
  EXPECT_EQ(ServiceRegistry::durationText(microseconds(1'000'000)), "1.0 sec");
  EXPECT_EQ(ServiceRegistry::durationText(microseconds(1'250'000)), "1.2 sec");
  EXPECT_EQ(ServiceRegistry::durationText(microseconds(1'350'000)), "1.4 sec");
  EXPECT_EQ(ServiceRegistry::byteCountText(0), "Zero bytes");
  EXPECT_EQ(ServiceRegistry::byteCountText(1), "1 byte");
  EXPECT_EQ(ServiceRegistry::byteCountText(999), "999 bytes");
  EXPECT_EQ(ServiceRegistry::byteCountText(12'345), "12 KB");
  EXPECT_EQ(ServiceRegistry::byteCountText(1'234'567), "1.2 MB");
  EXPECT_EQ(ServiceRegistry::byteCountText(1'234'567'890), "1.23 GB");
}

TEST(ServiceRegistryTables, ASecondServiceOfADomainReplacesTheFirst) {
  ServiceRegistry registry(nullptr, nullptr, nullptr, [] { return Timestamp(); },
                           diagnostics::OperationSignposts::disabled());
  registry.registerService(std::make_shared<ScriptedService>(ServiceDomain::git));
  registry.registerService(std::make_shared<ScriptedService>(ServiceDomain::git));
  EXPECT_EQ(registry.registeredDomains(), std::set<ServiceDomain>{ServiceDomain::git});
}

}  // namespace
}  // namespace qv::agent
