// Every payload of the contracts written and read back, one sample per type with every optional member present.
#include <gtest/gtest.h>

#include <type_traits>

#include "ContractTestSupport.h"
#include "contracts/AISessionContracts.h"
#include "contracts/AITranscriptContracts.h"
#include "contracts/AIToolContracts.h"
#include "contracts/LiveActivityContracts.h"
#include "contracts/ManagedProcessContracts.h"
#include "contracts/NotificationContracts.h"
#include "contracts/NotificationPayload.h"
#include "contracts/PreviewContracts.h"
#include "contracts/ProcessContracts.h"
#include "contracts/ProcessErrors.h"
#include "contracts/SearchContracts.h"
#include "contracts/SearchServicePort.h"
#include "contracts/ServiceErrorPayload.h"
#include "contracts/TerminalContracts.h"
#include "contracts/TerminalServicePort.h"
#include "contracts/TransferContracts.h"
#include "contracts/TransferServicePort.h"
#include "contracts/WatchAsk.h"
#include "contracts/WatchQuestion.h"
#include "contracts/WorkspaceContracts.h"
#include "contracts/WorkspaceServicePort.h"

namespace qv::contracts {
namespace {

static_assert(std::is_abstract_v<WorkspaceServicePort> && std::is_abstract_v<TerminalServicePort> &&
              std::is_abstract_v<TransferServicePort> && std::is_abstract_v<SearchServicePort> &&
              std::is_abstract_v<RemoteTransferring> && std::is_abstract_v<RemoteSearching>);

const qv::Uuid first = testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const qv::Uuid second = testing::uuid("00112233-4455-6677-8899-AABBCCDDEEFF");

// One sample per payload type, with every optional member present so that every key is exercised.
template <class T>
T sample();

template <>
AIToolCapabilitiesDTO sample() {
  return {SupportTierDTO::profile, true, false, true, true};
}
template <>
AIToolDTO sample() {
  return {"helper", "Helper", "1.0", sample<AIToolCapabilitiesDTO>()};
}
template <>
ProposedActionDTO sample() {
  return {ProposedActionDTO::Kind::writeFile, "a/b"};
}
template <>
ProductNoticeDTO sample() {
  return {"exitCode", "3"};
}
template <>
TranscriptEntryDTO sample() {
  TranscriptEntryDTO entry;
  entry.id = qv::Uuid::random();
  entry.kind = TranscriptEntryDTO::Kind::notice;
  entry.notice = sample<ProductNoticeDTO>();
  entry.text = entry.notice->text();
  return entry;
}
template <>
SupportTierDTO sample() {
  return SupportTierDTO::native;
}
template <>
ApprovalRiskDTO sample() {
  return ApprovalRiskDTO::medium;
}
template <>
ServiceErrorDetails sample() {
  return {FileRevisionDTO{testing::sampleTime(), 1},
          2,
          3,
          4,
          std::vector<std::vector<std::string>>{{"a"}},
          "origin",
          "rejected",
          "merge",
          "main",
          std::vector<std::string>{"b"},
          "permissionDenied",
          13,
          "enterSecrets",
          "message",
          DatabaseValueDTO{DatabaseValueDTO::Kind::text, std::nullopt, std::nullopt, "x", std::nullopt,
                           std::nullopt}};
}
template <>
ServiceErrorPayload sample() {
  return {"CODE", "area", true, sample<ServiceErrorDetails>()};
}
template <>
EmptyRequest sample() {
  return {};
}
template <>
AccessModeDTO sample() {
  return AccessModeDTO::readWrite;
}
template <>
AccessRuleDTO sample() {
  return {{"docs"}, false};
}
template <>
StateVersionDTO sample() {
  return {9, testing::sampleTime(3)};
}
template <>
WorkspaceDTO sample() {
  return {first, "Projects", true, true, std::vector{sample<AccessRuleDTO>()}, false, "/srv/projects", true};
}
template <>
ListWorkspacesResponse sample() {
  return {{sample<WorkspaceDTO>()}, sample<StateVersionDTO>()};
}
template <>
WorkspacesChangedEvent sample() {
  return {sample<StateVersionDTO>()};
}
template <>
TerminalSizeDTO sample() {
  return {120, 40};
}
template <>
TerminalSignalDTO sample() {
  return TerminalSignalDTO::suspend;
}
template <>
TerminationReasonDTO sample() {
  return TerminationReasonDTO::workspaceRemoved;
}
template <>
TerminalSessionStateDTO sample() {
  return {TerminalSessionStateDTO::Kind::terminated, 1, TerminationReasonDTO::idleTimeout};
}
template <>
TerminalSessionDTO sample() {
  return {first,
          second,
          "zsh",
          sample<TerminalSizeDTO>(),
          sample<TerminalSessionStateDTO>(),
          testing::sampleTime(),
          testing::sampleTime(1),
          true,
          "posix",
          true,
          testing::sampleTime(2),
          127,
          true,
          false,
          "make all"};
}
template <>
TerminalSessionListDTO sample() {
  return {{sample<TerminalSessionDTO>()}};
}
template <>
OpenSessionRequest sample() {
  return {second, "src", sample<TerminalSizeDTO>()};
}
template <>
AttachSessionRequest sample() {
  return {first, 77, true, false};
}
template <>
ResizeSessionRequest sample() {
  return {first, sample<TerminalSizeDTO>()};
}
template <>
SignalSessionRequest sample() {
  return {first, TerminalSignalDTO::kill};
}
template <>
CloseSessionRequest sample() {
  return {first};
}
template <>
RunMarkedCommandRequest sample() {
  return {first, "make"};
}
template <>
RunMarkedCommandResponse sample() {
  return {"0a1b2c3d", "make", testing::sampleTime()};
}
template <>
TerminalSubmitRequest sample() {
  return {first, second, TerminalSubmitRequest::Action::submit, "yes"};
}
template <>
TerminalSubmitResponse sample() {
  return {TerminalSubmitResponse::Outcome::delivered};
}
template <>
TerminalSessionStateEvent sample() {
  return {first, sample<TerminalSessionStateDTO>()};
}
template <>
SecretPromptEvent sample() {
  return {first, "Password:"};
}
template <>
TerminalLinkRequestEvent sample() {
  return {first, "https://example.com/a?b=c"};
}
template <>
AcknowledgementDTO sample() {
  return {};
}
template <>
BeginDownloadRequest sample() {
  return {second, "a.zip", BeginDownloadRequest::Purpose::preview,
          std::vector<std::string>{"dir", "entry.txt"}};
}
template <>
DownloadStartDTO sample() {
  return {first, 3, qv::Bytes{1, 2, 3}, FileRevisionDTO{testing::sampleTime(), 3}};
}
template <>
TransferChunksRequest sample() {
  return {first, 262144, 8, 65536};
}
template <>
TransferAckDTO sample() {
  return {first, 100};
}
template <>
UploadAcksRequest sample() {
  return {first};
}
template <>
CompleteTransferRequest sample() {
  return {first};
}
template <>
CancelTransferRequest sample() {
  return {first};
}
template <>
UploadStorageDTO sample() {
  return UploadStorageDTO::attachments;
}
template <>
BeginUploadRequest sample() {
  return {second, "photo.jpg", 3, qv::Bytes{9, 8, 7}, "token", UploadStorageDTO::attachments, first};
}
template <>
UploadStartDTO sample() {
  return {first, 0, "/home/dev/attachments/photo.jpg"};
}
template <>
SearchScopeDTO sample() {
  return SearchScopeDTO::names;
}
template <>
SearchRequest sample() {
  return {first, {"src"}, "todo", SearchScopeDTO::both, true, false, {"c", "h"}, true, true, 10};
}
template <>
SearchMatchDTO sample() {
  return {first, second, {"src", "a.c"}, 4, 1, 5, "todo", {"x"}, {"y"}, true};
}
template <>
SearchProgressDTO sample() {
  return {SearchProgressDTO::Kind::match, sample<SearchMatchDTO>(), 1};
}
template <>
WatchAnswerability sample() {
  return WatchAnswerability::byCrown;
}
template <>
WatchQuestion sample() {
  WatchQuestion question;
  question.question = "Pick one";
  question.form = WatchQuestion::Choice{{{"1", "First"}, {"2", "Second"}}};
  question.answerability = WatchAnswerability::byTap;
  question.marksSeveral = true;
  question.optionCount = 2;
  question.subject = "Subject";
  question.context = {"line"};
  question.contextLineCount = 1;
  return question;
}
template <>
WatchAsk sample() {
  return WatchAskCase::processLog{};
}

template <>
ProcessSnapshotDTO sample() {
  return {4242, "node", "node server.js", 12.5, 52428800, testing::sampleTime(), true};
}
template <>
ProcessSnapshotRequest sample() {
  return {true};
}
template <>
ProcessSnapshotListDTO sample() {
  return {{sample<ProcessSnapshotDTO>()}, testing::sampleTime(1)};
}
template <>
ObserveProcessesRequest sample() {
  return {1500, true};
}
template <>
ProcessSignalDTO sample() {
  return ProcessSignalDTO::kill;
}
template <>
SignalProcessRequest sample() {
  return {4242, ProcessSignalDTO::terminate, first};
}
template <>
ManagedProcessDefinitionDTO sample() {
  return {"npm", {"run", "dev"}, second, {"web"}, {{"PORT", "3000"}}};
}
template <>
RestartPolicyDTO sample() {
  return {RestartPolicyDTO::Kind::onFailure, 3, 250};
}
template <>
ExitInfoDTO sample() {
  return {1, 9, testing::sampleTime()};
}
template <>
ManagedProcessStateDTO sample() {
  return {ManagedProcessStateDTO::Kind::crashed, 1, testing::sampleTime(), 2, sample<ExitInfoDTO>()};
}
template <>
ManagedProcessDTO sample() {
  return {first, "web", sample<ManagedProcessDefinitionDTO>(), sample<ManagedProcessStateDTO>(),
          sample<RestartPolicyDTO>(), sample<ExitInfoDTO>()};
}
template <>
ManagedProcessesRequest sample() {
  return {};
}
template <>
ManagedProcessListDTO sample() {
  return {{sample<ManagedProcessDTO>()}};
}
template <>
DefineManagedRequest sample() {
  return {"web", sample<ManagedProcessDefinitionDTO>(), sample<RestartPolicyDTO>(), first};
}
template <>
ManagedProcessActionDTO sample() {
  return ManagedProcessActionDTO::restart;
}
template <>
ControlManagedRequest sample() {
  return {first, ManagedProcessActionDTO::stop, second};
}
template <>
UpdateManagedRequest sample() {
  return {first, "api", sample<ManagedProcessDefinitionDTO>(), sample<RestartPolicyDTO>(), second};
}
template <>
RemoveManagedRequest sample() {
  return {first, second};
}
template <>
ManagedProcessStateEvent sample() {
  return {sample<ManagedProcessDTO>(), true};
}
template <>
ManagedLogsRequest sample() {
  return {first, 18};
}
template <>
LaunchFailureReasonDTO sample() {
  return LaunchFailureReasonDTO::workingDirectoryUnavailable;
}
template <>
NotificationPayload::ApprovalSummary sample() {
  return {second, NotificationPayload::ApprovalSummary::ActionKind::deleteFile, "a.txt",
          NotificationPayload::ApprovalSummary::Risk::high, true, "docs/a.txt", "removes a file"};
}
template <>
NotificationPayload::BuildSummary sample() {
  return {"failed", "failure", "app", "42", "test"};
}
template <>
NotificationPayload sample() {
  return {first,
          domain::EventKindDiscriminator::buildFinished,
          testing::sampleTime(),
          "pipeline:" + second.text() + ":ci.yml",
          "CI",
          2,
          "0a1b",
          sample<NotificationPayload::ApprovalSummary>(),
          sample<WatchQuestion>(),
          sample<NotificationPayload::BuildSummary>()};
}
template <>
DeviceClassDTO sample() {
  return DeviceClassDTO::delegated;
}
template <>
PushEnvironment sample() {
  return PushEnvironment::development;
}
template <>
RegisterPushTokenRequest sample() {
  return {"0aff", qv::Bytes{4, 1, 2}, "fullClient", "com.example.app", "production"};
}
template <>
ActiveScreenRequest sample() {
  return {"ai:x", std::vector<std::string>{"terminal:y"}};
}
template <>
NotificationRuleDTO sample() {
  return {first, "commandFinished", "terminal:y", true};
}
template <>
QuietHoursDTO sample() {
  return {1320, 420};
}
template <>
NotificationSettingsDTO sample() {
  return {{sample<NotificationRuleDTO>()}, sample<QuietHoursDTO>()};
}
template <>
UpdateNotificationSettingsRequest sample() {
  return {sample<NotificationSettingsDTO>()};
}
template <>
EventHistoryEntryDTO sample() {
  return {first, "managedProcessCrashed", testing::sampleTime(), "process:x", "web", 1};
}
template <>
EventHistoryResponse sample() {
  return {{sample<EventHistoryEntryDTO>()}};
}
template <>
NotificationAcknowledgementDTO sample() {
  return {};
}
template <>
LiveActivityStage sample() {
  return LiveActivityStage::waiting;
}
template <>
LiveActivityNeed sample() {
  return LiveActivityNeed::input;
}
template <>
LiveActivityOutcome sample() {
  return LiveActivityOutcome::cancelled;
}
template <>
LiveActivityStateDTO sample() {
  return {LiveActivityStage::finished, 0.5, LiveActivityNeed::approval, 1700000000.25, LiveActivityOutcome::failed,
          "test"};
}
template <>
RegisterActivityTokenRequest sample() {
  return {first, "80f1"};
}
template <>
ForgetActivityTokenRequest sample() {
  return {"80f1"};
}
template <>
DetectionConfidenceDTO sample() {
  return DetectionConfidenceDTO::heuristic;
}
template <>
ApprovalRequestDTO sample() {
  return {second, sample<ProposedActionDTO>(), "Write a/b", ApprovalRiskDTO::high, DetectionConfidenceDTO::heuristic,
          "subagent"};
}
template <>
AISessionStateDTO sample() {
  return {AISessionStateDTO::Kind::awaitingInput, "Go on?", sample<ApprovalRequestDTO>(), "done",
          sample<ProductNoticeDTO>(), AISessionStateDTO::Pause::turnEnded};
}
template <>
PreviewListenerDTO sample() {
  return {3000, "loopback", "node", 4242, false};
}
template <>
PreviewListenersDTO sample() {
  return {{sample<PreviewListenerDTO>()}};
}
template <>
OpenPreviewTunnelRequest sample() {
  return {3000, 262144};
}
template <>
PreviewTunnelOpenedDTO sample() {
  return {262144};
}
template <>
PreviewCreditDTO sample() {
  return {65536};
}
template <>
PreviewHalfCloseDTO sample() {
  return {};
}

template <class T>
class ContractRoundTrip : public ::testing::Test {};

using Payloads = ::testing::Types<
    AIToolCapabilitiesDTO, AIToolDTO, ProposedActionDTO, ProductNoticeDTO, TranscriptEntryDTO, SupportTierDTO,
    ApprovalRiskDTO, ServiceErrorDetails, ServiceErrorPayload, EmptyRequest, AccessModeDTO, AccessRuleDTO,
    StateVersionDTO, WorkspaceDTO, ListWorkspacesResponse, WorkspacesChangedEvent, TerminalSizeDTO,
    TerminalSignalDTO, TerminationReasonDTO, TerminalSessionStateDTO, TerminalSessionDTO,
    TerminalSessionListDTO, OpenSessionRequest, AttachSessionRequest, ResizeSessionRequest,
    SignalSessionRequest, CloseSessionRequest, RunMarkedCommandRequest, RunMarkedCommandResponse,
    TerminalSubmitRequest, TerminalSubmitResponse, TerminalSessionStateEvent, SecretPromptEvent,
    TerminalLinkRequestEvent, AcknowledgementDTO, BeginDownloadRequest, DownloadStartDTO,
    TransferChunksRequest, TransferAckDTO, UploadAcksRequest, CompleteTransferRequest, CancelTransferRequest,
    UploadStorageDTO, BeginUploadRequest, UploadStartDTO, SearchScopeDTO, SearchRequest, SearchMatchDTO,
    SearchProgressDTO, WatchAnswerability, WatchQuestion, WatchAsk, ProcessSnapshotDTO, ProcessSnapshotRequest,
    ProcessSnapshotListDTO, ObserveProcessesRequest, ProcessSignalDTO, SignalProcessRequest,
    ManagedProcessDefinitionDTO, RestartPolicyDTO, ExitInfoDTO, ManagedProcessStateDTO, ManagedProcessDTO,
    ManagedProcessesRequest, ManagedProcessListDTO, DefineManagedRequest, ManagedProcessActionDTO,
    ControlManagedRequest, UpdateManagedRequest, RemoveManagedRequest, ManagedProcessStateEvent, ManagedLogsRequest,
    LaunchFailureReasonDTO, NotificationPayload::ApprovalSummary, NotificationPayload::BuildSummary,
    NotificationPayload, DeviceClassDTO, PushEnvironment, RegisterPushTokenRequest, ActiveScreenRequest,
    NotificationRuleDTO, QuietHoursDTO, NotificationSettingsDTO, UpdateNotificationSettingsRequest,
    EventHistoryEntryDTO, EventHistoryResponse, NotificationAcknowledgementDTO, LiveActivityStage, LiveActivityNeed,
    LiveActivityOutcome, LiveActivityStateDTO, RegisterActivityTokenRequest, ForgetActivityTokenRequest,
    DetectionConfidenceDTO, ApprovalRequestDTO, AISessionStateDTO, PreviewListenerDTO, PreviewListenersDTO,
    OpenPreviewTunnelRequest, PreviewTunnelOpenedDTO, PreviewCreditDTO, PreviewHalfCloseDTO>;
TYPED_TEST_SUITE(ContractRoundTrip, Payloads);

TYPED_TEST(ContractRoundTrip, ReadsBackWhatItWrites) {
  const auto value = sample<TypeParam>();
  const auto text = testing::jsonText(value);
  const auto read = testing::fromJson<TypeParam>(text);
  ASSERT_TRUE(read) << text;
  EXPECT_EQ(*read, value) << text;
  EXPECT_EQ(testing::jsonText(*read), text);
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
}

}  // namespace
}  // namespace qv::contracts
