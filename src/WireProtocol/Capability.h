// The capability names a device asks for and the agent offers in the handshake. They announce
// features; they grant nothing (what a connection may do is its capability set).
#pragma once

#include <array>
#include <string_view>

namespace qv::wire::Capability {

inline constexpr std::string_view terminal = "terminal";
inline constexpr std::string_view terminalMarkedCommands = "terminal.markedCommands";
inline constexpr std::string_view terminalSecretPrompt = "terminal.secretPrompt";
inline constexpr std::string_view terminalSubmit = "terminal.submit";
inline constexpr std::string_view terminalLinkRequests = "terminal.linkRequests";
inline constexpr std::string_view terminalScreenFirst = "terminal.screenFirst";
inline constexpr std::string_view files = "files";
inline constexpr std::string_view filesDisposition = "files.disposition";
inline constexpr std::string_view filesDuplicate = "files.duplicate";
inline constexpr std::string_view filesArchive = "files.archive";
inline constexpr std::string_view transfer = "transfer";
inline constexpr std::string_view transferDownload = "transfer.download";
inline constexpr std::string_view transferAttachments = "transfer.attachments";
inline constexpr std::string_view transferWindow = "transfer.window";
inline constexpr std::string_view search = "search";
inline constexpr std::string_view searchFolderScope = "search.folderScope";
inline constexpr std::string_view searchAllWorkspaces = "search.allWorkspaces";
inline constexpr std::string_view git = "git";
inline constexpr std::string_view gitRepositories = "git.repositories";
inline constexpr std::string_view gitConflicts = "git.conflicts";
inline constexpr std::string_view gitGraph = "git.graph";
inline constexpr std::string_view gitRevisions = "git.revisions";
inline constexpr std::string_view gitSubmodules = "git.submodules";
inline constexpr std::string_view gitLfs = "git.lfs";
inline constexpr std::string_view gitCommitSearch = "git.commitSearch";
inline constexpr std::string_view gitLineStaging = "git.lineStaging";
inline constexpr std::string_view gitTags = "git.tags";
inline constexpr std::string_view gitRemotes = "git.remotes";
inline constexpr std::string_view processes = "processes";
inline constexpr std::string_view processesManaged = "processes.managed";
inline constexpr std::string_view processesManagedEdit = "processes.managedEdit";
inline constexpr std::string_view ai = "ai";
inline constexpr std::string_view aiArchive = "ai.archive";
inline constexpr std::string_view aiResume = "ai.resume";
inline constexpr std::string_view aiTerminalConversations = "ai.terminalConversations";
inline constexpr std::string_view aiTranscriptImages = "ai.transcriptImages";
inline constexpr std::string_view aiDeleteSessions = "ai.deleteSessions";
inline constexpr std::string_view aiSlashCommands = "ai.slashCommands";
inline constexpr std::string_view notifications = "notifications";
inline constexpr std::string_view notificationsEventStream = "notifications.eventStream";
inline constexpr std::string_view notificationsLiveActivity = "notifications.liveActivity";
inline constexpr std::string_view notificationsPresence = "notifications.presence";
inline constexpr std::string_view cicdWatch = "cicd.watch";
inline constexpr std::string_view previewLocalPorts = "preview.localPorts";
inline constexpr std::string_view securityDelegation = "security.delegation";
inline constexpr std::string_view securityPairing = "security.pairing";
inline constexpr std::string_view wireCompression = "wire.compression";
inline constexpr std::string_view agentJournal = "agent.journal";
inline constexpr std::string_view agentDiagnostics = "agent.diagnostics";
inline constexpr std::string_view agentEcho = "agent.echo";
inline constexpr std::string_view agentPermissions = "agent.permissions";
inline constexpr std::string_view databasesSqlite = "databases.sqlite";
inline constexpr std::string_view databasesConnections = "databases.connections";
inline constexpr std::string_view databasesChanges = "databases.changes";
inline constexpr std::string_view databasesSearch = "databases.search";
inline constexpr std::string_view databasesEdit = "databases.edit";
inline constexpr std::string_view databasesSimulator = "databases.simulator";
inline constexpr std::string_view databasesExport = "databases.export";

// Every name the agent offers: all of them.
inline constexpr std::array<std::string_view, 58> all{
    terminal,
    terminalMarkedCommands,
    terminalSecretPrompt,
    terminalSubmit,
    terminalLinkRequests,
    terminalScreenFirst,
    files,
    filesDisposition,
    filesDuplicate,
    filesArchive,
    transfer,
    transferDownload,
    transferAttachments,
    transferWindow,
    search,
    searchFolderScope,
    searchAllWorkspaces,
    git,
    gitRepositories,
    gitConflicts,
    gitGraph,
    gitRevisions,
    gitSubmodules,
    gitLfs,
    gitCommitSearch,
    gitLineStaging,
    gitTags,
    gitRemotes,
    processes,
    processesManaged,
    processesManagedEdit,
    ai,
    aiArchive,
    aiResume,
    aiTerminalConversations,
    aiTranscriptImages,
    aiDeleteSessions,
    aiSlashCommands,
    notifications,
    notificationsEventStream,
    notificationsLiveActivity,
    notificationsPresence,
    cicdWatch,
    previewLocalPorts,
    securityDelegation,
    securityPairing,
    wireCompression,
    agentJournal,
    agentDiagnostics,
    agentEcho,
    agentPermissions,
    databasesSqlite,
    databasesConnections,
    databasesChanges,
    databasesSearch,
    databasesEdit,
    databasesSimulator,
    databasesExport,
};

}  // namespace qv::wire::Capability
