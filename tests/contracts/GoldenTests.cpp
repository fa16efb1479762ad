// The golden wire texts under tests/contracts/golden, one line per payload type: each canonical text
// reads and writes back byte for byte, each lenient text reads as its canonical twin, and each refused
// text fails at its expected JSON path.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "ContractTestSupport.h"
#include "contracts/AISessionContracts.h"
#include "contracts/AIToolContracts.h"
#include "contracts/ArchiveContracts.h"
#include "contracts/BuildWatchContracts.h"
#include "contracts/ClientPresence.h"
#include "contracts/DatabaseContracts.h"
#include "contracts/DatabaseContractsCatalog.h"
#include "contracts/DatabaseContractsErrors.h"
#include "contracts/DatabaseContractsResults.h"
#include "contracts/DatabaseContractsRows.h"
#include "contracts/DatabaseContractsSchema.h"
#include "contracts/DatabaseExportContracts.h"
#include "contracts/FileContracts.h"
#include "contracts/FileContractsContent.h"
#include "contracts/FileContractsErrors.h"
#include "contracts/FileContractsNodes.h"
#include "contracts/FileContractsPaging.h"
#include "contracts/LiveActivityContracts.h"
#include "contracts/ManagedProcessContracts.h"
#include "contracts/NotificationContracts.h"
#include "contracts/NotificationPayload.h"
#include "contracts/PreviewContracts.h"
#include "contracts/ProcessContracts.h"
#include "contracts/ProcessErrors.h"
#include "contracts/SearchContracts.h"
#include "contracts/ServiceErrorPayload.h"
#include "contracts/TerminalContracts.h"
#include "contracts/TransferContracts.h"
#include "contracts/WatchContracts.h"
#include "contracts/WorkspaceContracts.h"

namespace qv::contracts {
namespace {

std::set<std::string>& registeredTypes() {
  static std::set<std::string> names;
  return names;
}

// The event kind discriminator is the domain's own; its wire text belongs to the notification payloads.
using EventKindDiscriminator = domain::EventKindDiscriminator;

bool registerGoldenType(std::string_view area, std::string_view type) {
  return registeredTypes().insert(std::string(area) + "/" + std::string(type)).second;
}

#define QV_GOLDEN(area, Type)                                                                   \
  [[maybe_unused]] const bool qvGoldenRegistered_##area##_##Type = registerGoldenType(#area, #Type); \
  TEST(GoldenTexts, area##_##Type) { testing::checkGoldenTexts<Type>(#area, #Type); }

QV_GOLDEN(ai, AISessionStateDTO)
QV_GOLDEN(ai, AIToolCapabilitiesDTO)
QV_GOLDEN(ai, AIToolDTO)
QV_GOLDEN(ai, ApprovalRequestDTO)
QV_GOLDEN(ai, DetectionConfidenceDTO)
QV_GOLDEN(ai, ProposedActionDTO)
QV_GOLDEN(ai, SupportTierDTO)
QV_GOLDEN(ai, TranscriptEntryDTO)
QV_GOLDEN(buildwatch, TrustBuildAccountRequest)
QV_GOLDEN(buildwatch, WatchedPipelineDTO)
QV_GOLDEN(database, DatabaseCandidatesDTO)
QV_GOLDEN(database, DatabaseCandidatesRequest)
QV_GOLDEN(database, DatabaseChangeDTO)
QV_GOLDEN(database, DatabaseConnectionDTO)
QV_GOLDEN(database, DatabaseExportRequest)
QV_GOLDEN(database, DatabaseExportResponse)
QV_GOLDEN(database, DatabasePageDTO)
QV_GOLDEN(database, DatabaseQueryRequest)
QV_GOLDEN(database, DatabaseRowKeyDTO)
QV_GOLDEN(database, DatabaseRowsRequest)
QV_GOLDEN(database, DatabaseSchemaDTO)
QV_GOLDEN(database, DatabaseSimulatorStoreDTO)
QV_GOLDEN(database, DatabaseSimulatorStoresDTO)
QV_GOLDEN(database, DatabaseSourceDTO)
QV_GOLDEN(database, DatabaseUpdateCellResponse)
QV_GOLDEN(database, DatabaseValueDTO)
QV_GOLDEN(database, ServiceErrorPayload)
QV_GOLDEN(errors, EmptyRequest)
QV_GOLDEN(errors, ServiceErrorDetails)
QV_GOLDEN(errors, ServiceErrorPayload)
QV_GOLDEN(file, ArchiveEntryDTO)
QV_GOLDEN(file, ArchiveExtractionDTO)
QV_GOLDEN(file, CreateNodeRequest)
QV_GOLDEN(file, DirectoryEventDTO)
QV_GOLDEN(file, DirectoryPageDTO)
QV_GOLDEN(file, FileContentDTO)
QV_GOLDEN(file, FileDispositionRequest)
QV_GOLDEN(file, FileDispositionResponse)
QV_GOLDEN(file, FileNodeDTO)
QV_GOLDEN(file, ListArchiveRequest)
QV_GOLDEN(file, ListDirectoryRequest)
QV_GOLDEN(file, NodeOperationResponse)
QV_GOLDEN(file, ServiceErrorPayload)
QV_GOLDEN(file, WatchDirectoryRequest)
QV_GOLDEN(file, WriteFileRequest)
QV_GOLDEN(liveactivity, ForgetActivityTokenRequest)
QV_GOLDEN(liveactivity, LiveActivityNeed)
QV_GOLDEN(liveactivity, LiveActivityOutcome)
QV_GOLDEN(liveactivity, LiveActivityStage)
QV_GOLDEN(liveactivity, LiveActivityStateDTO)
QV_GOLDEN(liveactivity, RegisterActivityTokenRequest)
QV_GOLDEN(managed, ControlManagedRequest)
QV_GOLDEN(managed, DefineManagedRequest)
QV_GOLDEN(managed, ExitInfoDTO)
QV_GOLDEN(managed, ManagedLogsRequest)
QV_GOLDEN(managed, ManagedProcessActionDTO)
QV_GOLDEN(managed, ManagedProcessDTO)
QV_GOLDEN(managed, ManagedProcessDefinitionDTO)
QV_GOLDEN(managed, ManagedProcessListDTO)
QV_GOLDEN(managed, ManagedProcessStateDTO)
QV_GOLDEN(managed, ManagedProcessStateEvent)
QV_GOLDEN(managed, ManagedProcessesRequest)
QV_GOLDEN(managed, RemoveManagedRequest)
QV_GOLDEN(managed, RestartPolicyDTO)
QV_GOLDEN(managed, UpdateManagedRequest)
QV_GOLDEN(notifications, ActiveScreenRequest)
QV_GOLDEN(notifications, DeviceClassDTO)
QV_GOLDEN(notifications, EventHistoryEntryDTO)
QV_GOLDEN(notifications, EventHistoryResponse)
QV_GOLDEN(notifications, EventKindDiscriminator)
QV_GOLDEN(notifications, NotificationAcknowledgementDTO)
QV_GOLDEN(notifications, NotificationPayload)
QV_GOLDEN(notifications, NotificationRuleDTO)
QV_GOLDEN(notifications, NotificationSettingsDTO)
QV_GOLDEN(notifications, PushEnvironment)
QV_GOLDEN(notifications, QuietHoursDTO)
QV_GOLDEN(notifications, RegisterPushTokenRequest)
QV_GOLDEN(notifications, ServiceErrorPayload)
QV_GOLDEN(notifications, UpdateNotificationSettingsRequest)
QV_GOLDEN(presence, ClientPresenceRequest)
QV_GOLDEN(preview, OpenPreviewTunnelRequest)
QV_GOLDEN(preview, PreviewCreditDTO)
QV_GOLDEN(preview, PreviewHalfCloseDTO)
QV_GOLDEN(preview, PreviewListenerDTO)
QV_GOLDEN(preview, PreviewListenersDTO)
QV_GOLDEN(preview, PreviewTunnelOpenedDTO)
QV_GOLDEN(preview, ServiceErrorPayload)
QV_GOLDEN(processes, LaunchFailureReasonDTO)
QV_GOLDEN(processes, ObserveProcessesRequest)
QV_GOLDEN(processes, ProcessSignalDTO)
QV_GOLDEN(processes, ProcessSnapshotDTO)
QV_GOLDEN(processes, ProcessSnapshotListDTO)
QV_GOLDEN(processes, ProcessSnapshotRequest)
QV_GOLDEN(processes, ServiceErrorPayload)
QV_GOLDEN(processes, SignalProcessRequest)
QV_GOLDEN(search, SearchMatchDTO)
QV_GOLDEN(search, SearchProgressDTO)
QV_GOLDEN(search, SearchRequest)
QV_GOLDEN(terminal, AcknowledgementDTO)
QV_GOLDEN(terminal, AttachSessionRequest)
QV_GOLDEN(terminal, OpenSessionRequest)
QV_GOLDEN(terminal, RunMarkedCommandResponse)
QV_GOLDEN(terminal, SecretPromptEvent)
QV_GOLDEN(terminal, TerminalSessionDTO)
QV_GOLDEN(terminal, TerminalSessionStateDTO)
QV_GOLDEN(terminal, TerminalSessionStateEvent)
QV_GOLDEN(terminal, TerminalSubmitRequest)
QV_GOLDEN(terminal, TerminalSubmitResponse)
QV_GOLDEN(transfer, BeginDownloadRequest)
QV_GOLDEN(transfer, BeginUploadRequest)
QV_GOLDEN(transfer, CancelTransferRequest)
QV_GOLDEN(transfer, CompleteTransferRequest)
QV_GOLDEN(transfer, DownloadStartDTO)
QV_GOLDEN(transfer, ServiceErrorPayload)
QV_GOLDEN(transfer, TransferChunksRequest)
QV_GOLDEN(transfer, UploadAcksRequest)
QV_GOLDEN(transfer, UploadStartDTO)
QV_GOLDEN(watch, WatchAsk)
QV_GOLDEN(watch, WatchQuestion)
QV_GOLDEN(workspace, AccessModeDTO)
QV_GOLDEN(workspace, AccessRuleDTO)
QV_GOLDEN(workspace, ListWorkspacesResponse)
QV_GOLDEN(workspace, StateVersionDTO)
QV_GOLDEN(workspace, WorkspaceDTO)
QV_GOLDEN(workspace, WorkspacesChangedEvent)

// A golden text that no registered type reads would never be checked.
TEST(GoldenTexts, EveryTextBelongsToARegisteredType) {
  const auto root = qv::test::goldenRoot("contracts");
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  for (const auto& area : std::filesystem::directory_iterator(root)) {
    if (!area.is_directory()) continue;
    const auto areaName = area.path().filename().string();
    for (const auto* folder : {"", "lenient", "refused"}) {
      const auto path = area.path() / folder;
      if (!std::filesystem::is_directory(path)) continue;
      for (const auto& file : std::filesystem::directory_iterator(path)) {
        if (file.path().extension() != ".json") continue;
        EXPECT_TRUE(registeredTypes().contains(areaName + "/" + qv::test::goldenTypeName(file.path())))
            << file.path() << " belongs to no registered type";
      }
    }
    for (const auto& [name, expected] : qv::test::expectedRefusals(area.path() / "refused"))
      EXPECT_TRUE(std::filesystem::is_regular_file(area.path() / "refused" / name))
          << areaName << "/refused/failures.txt names a missing file " << name;
  }
}

}  // namespace
}  // namespace qv::contracts
