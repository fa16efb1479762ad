// The numbers and names a device relies on, as the protocol fixes them: every message number, every
// capability name and the constants both sides must agree on.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "WireProtocol/Capability.h"
#include "WireProtocol/LatencyEcho.h"
#include "WireProtocol/MessageRouter.h"
#include "WireProtocol/MessageType.h"
#include "domain/PreviewListener.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::wire {
namespace {

struct NumberedName {
  std::uint16_t number;
  std::string_view name;
};

// Copied from the protocol's numbering plan, domain by domain.
constexpr NumberedName protocolMessageTypes[] = {
    {0x0001, "hello"},
    {0x0002, "welcome"},
    {0x0003, "incompatible"},
    {0x0004, "connectionCheck"},
    {0x0005, "subscribeEvents"},
    {0x0006, "pairingRequest"},
    {0x0007, "pairingChallenge"},
    {0x0008, "pairingConfirmation"},
    {0x0009, "pairingOutcome"},
    {0x000A, "submitDelegation"},
    {0x0010, "event"},
    {0x0011, "accessRevoked"},
    {0x0012, "rendezvousEndpointsChanged"},
    {0x0013, "delegationRevoked"},
    {0x0014, "agentJournal"},
    {0x0015, "subscribeAgentJournal"},
    {0x0016, "agentPermissionsChanged"},
    {0x0017, "relinquishAccess"},
    {0x0019, "agentDiagnostics"},
    {0x001A, "latencyEcho"},
    {0x0100, "listWorkspaces"},
    {0x0101, "workspacesChanged"},
    {0x0200, "listTerminalSessions"},
    {0x0201, "openTerminal"},
    {0x0202, "attachTerminal"},
    {0x0203, "terminalInput"},
    {0x0204, "terminalOutput"},
    {0x0205, "resizeTerminal"},
    {0x0206, "signalTerminal"},
    {0x0207, "closeTerminal"},
    {0x0208, "subscribeTerminalState"},
    {0x0209, "runCommand"},
    {0x020A, "secretPromptChanged"},
    {0x020B, "applySecret"},
    {0x020C, "sendTerminalMessage"},
    {0x020D, "terminalLinkRequest"},
    {0x0300, "listDirectory"},
    {0x0301, "readFile"},
    {0x0302, "writeFile"},
    {0x0303, "createItem"},
    {0x0304, "renameItem"},
    {0x0305, "deleteItem"},
    {0x0306, "watchDirectory"},
    {0x0307, "directoryChanged"},
    {0x0308, "reportDeviceCopy"},
    {0x0309, "duplicateItem"},
    {0x030A, "listArchive"},
    {0x030B, "extractArchive"},
    {0x0310, "startUpload"},
    {0x0311, "startDownload"},
    {0x0312, "transferChunk"},
    {0x0313, "finishTransfer"},
    {0x0314, "cancelTransfer"},
    {0x0315, "acknowledgeTransferChunk"},
    {0x0316, "requestUploadAcknowledgements"},
    {0x0400, "search"},
    {0x0401, "searchProgress"},
    {0x0500, "gitStatus"},
    {0x0501, "gitDiff"},
    {0x0502, "gitStage"},
    {0x0503, "gitCommit"},
    {0x0504, "gitBranches"},
    {0x0505, "gitSwitchBranch"},
    {0x0506, "gitCreateBranch"},
    {0x0507, "gitHistory"},
    {0x0508, "gitCommitDetails"},
    {0x0509, "gitSync"},
    {0x050A, "gitStash"},
    {0x050B, "gitRepositories"},
    {0x050C, "gitDiscard"},
    {0x050D, "gitMoveCommits"},
    {0x050E, "gitConflict"},
    {0x050F, "gitResolveConflict"},
    {0x0510, "gitRevisionTree"},
    {0x0511, "gitRevisionFile"},
    {0x0512, "gitRevisionChanges"},
    {0x0513, "gitCommitAction"},
    {0x0514, "gitSubmodules"},
    {0x0515, "gitLargeFiles"},
    {0x0516, "gitCommitSearch"},
    {0x0517, "gitStageLines"},
    {0x0518, "gitTags"},
    {0x0519, "gitCompareTags"},
    {0x051A, "gitRemotes"},
    {0x0600, "processSnapshot"},
    {0x0601, "watchProcesses"},
    {0x0602, "signalProcess"},
    {0x0603, "listManagedProcesses"},
    {0x0604, "defineManagedProcess"},
    {0x0605, "managedProcessCommand"},
    {0x0606, "readProcessLogs"},
    {0x0607, "subscribeProcessState"},
    {0x0608, "managedProcessChanged"},
    {0x0609, "removeManagedProcess"},
    {0x0700, "listAITools"},
    {0x0701, "listAISessions"},
    {0x0702, "startAISession"},
    {0x0703, "aiTranscript"},
    {0x0704, "answerAISession"},
    {0x0705, "decideAIApproval"},
    {0x0706, "stopAISession"},
    {0x0707, "subscribeAISessionState"},
    {0x0708, "aiSessionArchive"},
    {0x0709, "resumeAISession"},
    {0x070A, "listTerminalConversations"},
    {0x070B, "takeOverTerminalConversation"},
    {0x070C, "aiTranscriptPage"},
    {0x070D, "aiTranscriptImage"},
    {0x070E, "deleteEndedAISessions"},
    {0x070F, "aiSlashCommands"},
    {0x0800, "notificationRules"},
    {0x0801, "updateNotificationRules"},
    {0x0802, "registerPushAddress"},
    {0x0803, "eventHistory"},
    {0x0804, "screenOpened"},
    {0x0805, "subscribeNotifications"},
    {0x0806, "registerLiveActivity"},
    {0x0807, "removeLiveActivity"},
    {0x0808, "devicePresence"},
    {0x0901, "entrustBuildAccount"},
    {0x0902, "forgetBuildAccount"},
    {0x0903, "watchBuilds"},
    {0x0A00, "listListeningPorts"},
    {0x0A01, "openPreviewTunnel"},
    {0x0A02, "previewTunnelData"},
    {0x0A03, "previewTunnelWindow"},
    {0x0A04, "previewTunnelHalfClose"},
    {0x0B00, "listDatabases"},
    {0x0B01, "databaseTables"},
    {0x0B02, "readDatabaseTable"},
    {0x0B03, "runDatabaseQuery"},
    {0x0B04, "editDatabaseValue"},
    {0x0B05, "listDatabaseConnections"},
    {0x0B06, "databaseChanged"},
    {0x0B07, "listSimulatorDatabases"},
    {0x0B08, "exportDatabaseQuery"},
};

// Copied from the protocol's list of capability names.
constexpr std::string_view protocolCapabilities[] = {
    "terminal",
    "terminal.markedCommands",
    "terminal.secretPrompt",
    "terminal.submit",
    "terminal.linkRequests",
    "terminal.screenFirst",
    "files",
    "files.disposition",
    "files.duplicate",
    "files.archive",
    "transfer",
    "transfer.download",
    "transfer.attachments",
    "transfer.window",
    "search",
    "search.folderScope",
    "search.allWorkspaces",
    "git",
    "git.repositories",
    "git.conflicts",
    "git.graph",
    "git.revisions",
    "git.submodules",
    "git.lfs",
    "git.commitSearch",
    "git.lineStaging",
    "git.tags",
    "git.remotes",
    "processes",
    "processes.managed",
    "processes.managedEdit",
    "ai",
    "ai.archive",
    "ai.resume",
    "ai.terminalConversations",
    "ai.transcriptImages",
    "ai.deleteSessions",
    "ai.slashCommands",
    "notifications",
    "notifications.eventStream",
    "notifications.liveActivity",
    "notifications.presence",
    "cicd.watch",
    "preview.localPorts",
    "security.delegation",
    "security.pairing",
    "wire.compression",
    "agent.journal",
    "agent.diagnostics",
    "agent.echo",
    "agent.permissions",
    "databases.sqlite",
    "databases.connections",
    "databases.changes",
    "databases.search",
    "databases.edit",
    "databases.simulator",
    "databases.export",
};

TEST(ProtocolTables, EveryMessageNumberIsTheProtocols) {
  ASSERT_EQ(std::size(protocolMessageTypes), 136u);
  std::map<std::string_view, std::uint16_t> named;
  for (const NamedMessageType& type : namedMessageTypes) named.emplace(type.name, type.type.rawValue);
  EXPECT_EQ(named.size(), namedMessageTypes.size()) << "every name is declared once";
  EXPECT_EQ(named.size(), std::size(protocolMessageTypes));
  for (const auto& [number, name] : protocolMessageTypes) {
    SCOPED_TRACE(name);
    auto found = named.find(name);
    ASSERT_NE(found, named.end());
    EXPECT_EQ(found->second, number);
  }
}

TEST(ProtocolTables, EveryCapabilityNameIsTheProtocols) {
  const std::set<std::string_view> expected(std::begin(protocolCapabilities), std::end(protocolCapabilities));
  const std::set<std::string_view> offered(Capability::all.begin(), Capability::all.end());
  ASSERT_EQ(expected.size(), 58u);
  EXPECT_EQ(offered.size(), Capability::all.size()) << "no name is offered twice";
  EXPECT_EQ(offered, expected);
}

TEST(ProtocolTables, ConstantsBothSidesRelyOn) {
  EXPECT_EQ(domain::PreviewFlow::chunk, 65536);
  EXPECT_EQ(domain::PreviewFlow::maximumSendBudget, 4194304);
  EXPECT_EQ(domain::PreviewFlow::tunnelsPerConnection, 32);
  EXPECT_EQ(LatencyEcho::maximumPayloadBytes, 64u);
  EXPECT_EQ(LatencyEcho::echoesPerSecond, 20);
  EXPECT_EQ(FirstRequestNudge::standard, (FirstRequestNudge{std::chrono::seconds(1), 2}));
  EXPECT_EQ(MessageRouter::defaultDeadline, std::chrono::seconds(15));
  EXPECT_EQ(domain::RendezvousEndpoint::defaultPort, 7443);
}

}  // namespace
}  // namespace qv::wire
