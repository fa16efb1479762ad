// The 16-bit message numbers, the service domain each one belongs to, and the raw-byte payload types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "core/CoderFwd.h"

#include "core/Enum.h"

namespace qv::wire {

// Every named message number, in numbering order: (name, number).
#define QV_WIRE_MESSAGE_TYPES(X)              \
  X(hello, 0x0001)                            \
  X(welcome, 0x0002)                          \
  X(incompatible, 0x0003)                     \
  X(connectionCheck, 0x0004)                  \
  X(subscribeEvents, 0x0005)                  \
  X(pairingRequest, 0x0006)                   \
  X(pairingChallenge, 0x0007)                 \
  X(pairingConfirmation, 0x0008)              \
  X(pairingOutcome, 0x0009)                   \
  X(submitDelegation, 0x000A)                 \
  X(event, 0x0010)                            \
  X(accessRevoked, 0x0011)                    \
  X(rendezvousEndpointsChanged, 0x0012)       \
  X(delegationRevoked, 0x0013)                \
  X(agentJournal, 0x0014)                     \
  X(subscribeAgentJournal, 0x0015)            \
  X(agentPermissionsChanged, 0x0016)          \
  X(relinquishAccess, 0x0017)                 \
  X(agentDiagnostics, 0x0019)                 \
  X(latencyEcho, 0x001A)                      \
  X(listWorkspaces, 0x0100)                   \
  X(workspacesChanged, 0x0101)                \
  X(listTerminalSessions, 0x0200)             \
  X(openTerminal, 0x0201)                     \
  X(attachTerminal, 0x0202)                   \
  X(terminalInput, 0x0203)                    \
  X(terminalOutput, 0x0204)                   \
  X(resizeTerminal, 0x0205)                   \
  X(signalTerminal, 0x0206)                   \
  X(closeTerminal, 0x0207)                    \
  X(subscribeTerminalState, 0x0208)           \
  X(runCommand, 0x0209)                       \
  X(secretPromptChanged, 0x020A)              \
  X(applySecret, 0x020B)                      \
  X(sendTerminalMessage, 0x020C)              \
  X(terminalLinkRequest, 0x020D)              \
  X(listDirectory, 0x0300)                    \
  X(readFile, 0x0301)                         \
  X(writeFile, 0x0302)                        \
  X(createItem, 0x0303)                       \
  X(renameItem, 0x0304)                       \
  X(deleteItem, 0x0305)                       \
  X(watchDirectory, 0x0306)                   \
  X(directoryChanged, 0x0307)                 \
  X(reportDeviceCopy, 0x0308)                 \
  X(duplicateItem, 0x0309)                    \
  X(listArchive, 0x030A)                      \
  X(extractArchive, 0x030B)                   \
  X(startUpload, 0x0310)                      \
  X(startDownload, 0x0311)                    \
  X(transferChunk, 0x0312)                    \
  X(finishTransfer, 0x0313)                   \
  X(cancelTransfer, 0x0314)                   \
  X(acknowledgeTransferChunk, 0x0315)         \
  X(requestUploadAcknowledgements, 0x0316)    \
  X(search, 0x0400)                           \
  X(searchProgress, 0x0401)                   \
  X(gitStatus, 0x0500)                        \
  X(gitDiff, 0x0501)                          \
  X(gitStage, 0x0502)                         \
  X(gitCommit, 0x0503)                        \
  X(gitBranches, 0x0504)                      \
  X(gitSwitchBranch, 0x0505)                  \
  X(gitCreateBranch, 0x0506)                  \
  X(gitHistory, 0x0507)                       \
  X(gitCommitDetails, 0x0508)                 \
  X(gitSync, 0x0509)                          \
  X(gitStash, 0x050A)                         \
  X(gitRepositories, 0x050B)                  \
  X(gitDiscard, 0x050C)                       \
  X(gitMoveCommits, 0x050D)                   \
  X(gitConflict, 0x050E)                      \
  X(gitResolveConflict, 0x050F)               \
  X(gitRevisionTree, 0x0510)                  \
  X(gitRevisionFile, 0x0511)                  \
  X(gitRevisionChanges, 0x0512)               \
  X(gitCommitAction, 0x0513)                  \
  X(gitSubmodules, 0x0514)                    \
  X(gitLargeFiles, 0x0515)                    \
  X(gitCommitSearch, 0x0516)                  \
  X(gitStageLines, 0x0517)                    \
  X(gitTags, 0x0518)                          \
  X(gitCompareTags, 0x0519)                   \
  X(gitRemotes, 0x051A)                       \
  X(processSnapshot, 0x0600)                  \
  X(watchProcesses, 0x0601)                   \
  X(signalProcess, 0x0602)                    \
  X(listManagedProcesses, 0x0603)             \
  X(defineManagedProcess, 0x0604)             \
  X(managedProcessCommand, 0x0605)            \
  X(readProcessLogs, 0x0606)                  \
  X(subscribeProcessState, 0x0607)            \
  X(managedProcessChanged, 0x0608)            \
  X(removeManagedProcess, 0x0609)             \
  X(listAITools, 0x0700)                      \
  X(listAISessions, 0x0701)                   \
  X(startAISession, 0x0702)                   \
  X(aiTranscript, 0x0703)                     \
  X(answerAISession, 0x0704)                  \
  X(decideAIApproval, 0x0705)                 \
  X(stopAISession, 0x0706)                    \
  X(subscribeAISessionState, 0x0707)          \
  X(aiSessionArchive, 0x0708)                 \
  X(resumeAISession, 0x0709)                  \
  X(listTerminalConversations, 0x070A)        \
  X(takeOverTerminalConversation, 0x070B)     \
  X(aiTranscriptPage, 0x070C)                 \
  X(aiTranscriptImage, 0x070D)                \
  X(deleteEndedAISessions, 0x070E)            \
  X(aiSlashCommands, 0x070F)                  \
  X(notificationRules, 0x0800)                \
  X(updateNotificationRules, 0x0801)          \
  X(registerPushAddress, 0x0802)              \
  X(eventHistory, 0x0803)                     \
  X(screenOpened, 0x0804)                     \
  X(subscribeNotifications, 0x0805)           \
  X(registerLiveActivity, 0x0806)             \
  X(removeLiveActivity, 0x0807)               \
  X(devicePresence, 0x0808)                   \
  X(entrustBuildAccount, 0x0901)              \
  X(forgetBuildAccount, 0x0902)               \
  X(watchBuilds, 0x0903)                      \
  X(listListeningPorts, 0x0A00)               \
  X(openPreviewTunnel, 0x0A01)                \
  X(previewTunnelData, 0x0A02)                \
  X(previewTunnelWindow, 0x0A03)              \
  X(previewTunnelHalfClose, 0x0A04)           \
  X(listDatabases, 0x0B00)                    \
  X(databaseTables, 0x0B01)                   \
  X(readDatabaseTable, 0x0B02)                \
  X(runDatabaseQuery, 0x0B03)                 \
  X(editDatabaseValue, 0x0B04)                \
  X(listDatabaseConnections, 0x0B05)          \
  X(databaseChanged, 0x0B06)                  \
  X(listSimulatorDatabases, 0x0B07)           \
  X(exportDatabaseQuery, 0x0B08)

// The thirteen request services a message number can belong to. Never serialised.
QV_ENUM(ServiceDomain, control, workspace, terminal, files, transfer, search, git, processes, ai, notifications,
        continuousDelivery, localPreview, databases)

// A closed range of message numbers.
struct MessageRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;

  constexpr bool contains(std::uint16_t number) const { return number >= first && number <= last; }
  friend constexpr bool operator==(const MessageRange&, const MessageRange&) = default;
};

// The numbers a domain owns; the ranges do not overlap.
MessageRange messageRange(ServiceDomain domain);

// A message number. Every 16-bit value is one: numbers no constant names travel and compare like the
// rest. Its JSON form is the bare number.
struct MessageType {
  std::uint16_t rawValue = 0;

#define QV_WIRE_DECLARE_MESSAGE_TYPE(name, number) static const MessageType name;
  QV_WIRE_MESSAGE_TYPES(QV_WIRE_DECLARE_MESSAGE_TYPE)
#undef QV_WIRE_DECLARE_MESSAGE_TYPE

  // The domain whose range holds this number, or none.
  std::optional<ServiceDomain> domain() const;

  friend constexpr bool operator==(const MessageType&, const MessageType&) = default;
};

// The JSON form is the bare number; any integer from 0 to 65535 reads.
std::expected<nlohmann::ordered_json, qv::EncodeError> encodeValue(const MessageType& type, const qv::CodingContext&);
std::expected<void, qv::DecodeError> decodeValue(const nlohmann::ordered_json& json, MessageType& type,
                                                 const qv::CodingContext&, qv::CodingPath& path);

#define QV_WIRE_DEFINE_MESSAGE_TYPE(name, number) inline constexpr MessageType MessageType::name{number};
QV_WIRE_MESSAGE_TYPES(QV_WIRE_DEFINE_MESSAGE_TYPE)
#undef QV_WIRE_DEFINE_MESSAGE_TYPE

// One named number and its constant's name, for tables and diagnostics.
struct NamedMessageType {
  std::string_view name;
  MessageType type;
};

#define QV_WIRE_COUNT_MESSAGE_TYPE(name, number) +1
inline constexpr std::size_t namedMessageTypeCount = 0 QV_WIRE_MESSAGE_TYPES(QV_WIRE_COUNT_MESSAGE_TYPE);
#undef QV_WIRE_COUNT_MESSAGE_TYPE

// Every named number, in numbering order.
#define QV_WIRE_LIST_MESSAGE_TYPE(name, number) NamedMessageType{#name, MessageType{number}},
inline constexpr std::array<NamedMessageType, namedMessageTypeCount> namedMessageTypes{
    {QV_WIRE_MESSAGE_TYPES(QV_WIRE_LIST_MESSAGE_TYPE)}};
#undef QV_WIRE_LIST_MESSAGE_TYPE

// The six message types whose frames carry raw bytes instead of JSON.
inline constexpr std::array<MessageType, 6> binaryMessageTypes{
    MessageType::terminalInput,   MessageType::terminalOutput,  MessageType::applySecret,
    MessageType::transferChunk,   MessageType::readProcessLogs, MessageType::previewTunnelData,
};

constexpr bool isBinaryPayloadType(MessageType type) {
  for (MessageType binary : binaryMessageTypes)
    if (binary == type) return true;
  return false;
}

}  // namespace qv::wire

template <>
struct std::hash<qv::wire::MessageType> {
  std::size_t operator()(const qv::wire::MessageType& type) const noexcept {
    return std::hash<std::uint16_t>{}(type.rawValue);
  }
};
