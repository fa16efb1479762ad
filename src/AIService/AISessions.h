// The one registry of supervised AI tool sessions: it launches tools or adopts them from the agent's
// terminals, lists, answers, stops and archives their sessions, fans their state changes out, and serves
// the AI service port behind the request service.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "AIService/AdapterRegistry.h"
#include "AIService/AdoptedTool.h"
#include "AIService/ArchivedSession.h"
#include "AIService/KnownTool.h"
#include "AIService/PermissionBridge.h"
#include "AIService/SessionArchive.h"
#include "AIService/ToolLauncher.h"
#include "AIService/ToolSession.h"
#include "AIService/WellKnownTool.h"
#include "AIService/records/ConversationRecordFollower.h"
#include "AIService/records/TerminalConversationFinder.h"
#include "AIService/records/TerminalHandoff.h"
#include "Concurrency/Actor.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/TaskHandle.h"
#include "contracts/AIServicePort.h"
#include "domain/IdleDetector.h"

namespace qv::terminal {
class TerminalWorkspaceLocating;
}

namespace qv::ai {

class AISessions final : public concurrency::Actor,
                         public contracts::AIServicePort,
                         public std::enable_shared_from_this<AISessions> {
 public:
  struct Limits {
    // Live sessions at which a launch is refused.
    std::int64_t maxSessions = 4;
    // Ended sessions kept in memory.
    std::int64_t finishedRetention = 20;
    friend bool operator==(const Limits&, const Limits&) = default;
  };

  // Each state subscriber keeps at most this many events it has not read yet, the newest.
  static constexpr std::int64_t stateEventQueueDepth = 256;
  static constexpr std::chrono::milliseconds toolAppearance{10000};
  // How long a tool that showed in its new terminal's foreground may take to be recognised there: it can
  // show first through its interpreter (`env node …/qwen`), whose command does not name it yet.
  static constexpr std::chrono::milliseconds toolRecognition{3000};
  static constexpr std::chrono::milliseconds handoffExit{5000};
  // How often the session of a tool started in an agent terminal is looked at until it waits for input.
  static constexpr std::chrono::milliseconds taskReadinessPoll{100};

  struct Setup {
    std::shared_ptr<AdapterRegistry> registry;
    std::shared_ptr<terminal::TerminalWorkspaceLocating> locator;
    ToolLauncher launcher;
    std::shared_ptr<PermissionBridge> bridge;
    Limits limits;
    ToolSessionLimits sessionLimits;
    domain::IdleDetector idle;
    // Each optional collaborator may be absent: no archive, no adoption, no terminal conversations, no
    // hand-off, no agent terminals (the registry launches tools itself), no conversation records.
    std::shared_ptr<SessionArchive> archive;
    std::shared_ptr<AdoptableToolSource> adoptable;
    std::shared_ptr<TerminalConversationFinder> terminals;
    std::shared_ptr<TerminalHandoffWriter> handoff;
    std::shared_ptr<TerminalSessionOpening> opening;
    std::vector<KnownTool> knownTools;
    std::optional<ConversationRecords> records;
    std::shared_ptr<const qv::Clock> clock;
    // Runs the archive's, the detections' and the process reads' blocking work; inline when absent.
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
    // The agent's own environment, handed to launched tools (filtered on the terminal channel).
    std::map<std::string, std::string> environment;
    // The user's home folder, for the sessions' folder labels.
    std::string home;
    // How long a tool started in an agent terminal may take to wait for input before its task is typed
    // all the same.
    std::chrono::milliseconds taskReadiness{20000};
  };

  static std::shared_ptr<AISessions> make(const concurrency::Executor& executor, Setup setup);
  AISessions(concurrency::Badge<AISessions>, const concurrency::Executor& executor, Setup setup);
  ~AISessions();

  // The catalogue and the current sessions: waiting first, then the latest event first.
  concurrency::Async<std::vector<domain::AITool>> tools();
  concurrency::Async<std::vector<domain::AISession>> list();
  concurrency::Async<std::unordered_set<domain::TerminalSessionID>> adoptedTerminals();

  // Archived sessions the registry no longer holds, in the archive's order.
  concurrency::Async<std::vector<domain::AISession>> archived();
  concurrency::Async<std::vector<ArchivedSession>> resumableArchive();

  // Launching, starting in an agent terminal and resuming.
  concurrency::Async<std::expected<domain::AISession, domain::AIServiceError>> launch(
      domain::AIToolID tool, domain::WorkspaceID workspace, std::string task, std::string folder,
      std::optional<std::string> title, std::optional<std::string> resumeKey, std::optional<domain::ProductNotice> notice);
  concurrency::Async<std::optional<std::vector<std::string>>> terminalCommand(domain::AIToolID tool,
                                                                              std::optional<std::string> resumeKey);
  concurrency::Async<std::string> archivedFolder(std::optional<std::string> directory, domain::WorkspaceID workspace);

  // Tools the user started by hand in the agent's terminals, newest first, and taking one over.
  concurrency::Async<std::vector<domain::TerminalConversation>> conversationsInTerminals();
  concurrency::Async<std::expected<domain::AISession, domain::AIServiceError>> takeOver(domain::TerminalProcessID process);

  // Continuing a conversation in a terminal window of this computer.
  concurrency::Async<std::vector<ContinuableInTerminal>> continuableInTerminal();
  concurrency::Async<std::vector<TerminalHandoffOption>> handoffOptions();
  concurrency::Async<bool> continueInTerminal(domain::AISessionID session);
  concurrency::Async<void> refreshConversationKeys();

  // One session's transcript and control.
  concurrency::Async<std::expected<std::vector<domain::TranscriptEntry>, domain::AIServiceError>> transcriptEntries(
      domain::AISessionID session);
  concurrency::Async<std::vector<RecordImage>> images(domain::AISessionID session, domain::EntryID entry);
  struct CommandContext {
    domain::AIToolID tool;
    std::optional<std::string> directory;
    friend bool operator==(const CommandContext&, const CommandContext&) = default;
  };
  concurrency::Async<std::optional<CommandContext>> commandContext(domain::AISessionID session);
  concurrency::Async<std::shared_ptr<ToolSession>> toolSession(domain::AISessionID session);
  concurrency::Async<std::int64_t> sessionCount();
  concurrency::Async<std::int64_t> liveCount();
  concurrency::Async<std::int64_t> launchedLiveCount();
  // The sessions an agent restart would end: the live ones the registry launched itself, since a tool
  // adopted from an agent terminal lives on in its terminal.
  concurrency::Async<std::int64_t> sessionsAtRisk() { return launchedLiveCount(); }

  // Removal and shutdown.
  concurrency::Async<void> forget(domain::AISessionID session);
  concurrency::Async<void> stopSessions(domain::WorkspaceID workspace);
  concurrency::Async<void> stopAll();
  // Ends every conversation-record follow and waits until each has ended, the sessions left as they are:
  // at the agent's stop, once its terminals went to the session holder (or ended), while the event loop
  // still runs the follows to their end.
  concurrency::Async<void> endRecordFollowing();
  concurrency::Async<void> clearArchive();
  concurrency::Async<void> refreshAdoptions();
  concurrency::Async<void> prune();
  // The registry's handling of one state change of one of its sessions.
  concurrency::Async<void> handle(domain::AISessionEvent event);

  // The AI service port.
  concurrency::Async<std::vector<domain::AITool>> availableTools() override;
  concurrency::Async<std::vector<domain::AISession>> sessions() override;
  concurrency::Async<std::vector<domain::AISession>> archivedSessions() override;
  concurrency::Async<contracts::AISessionDeletion> deleteSessions(std::vector<domain::AISessionID> sessions) override;
  Result<domain::AISession> start(domain::AIToolID tool, domain::WorkspaceID workspace, std::string task,
                                  domain::OperationToken token) override;
  Result<TranscriptStream> transcript(domain::AISessionID session, std::optional<domain::EntryID> after) override;
  Result<void> respond(domain::AISessionID session, std::string text, domain::OperationToken token) override;
  Result<void> decide(domain::ApprovalDecision decision, domain::ApprovalID approval, domain::AISessionID session,
                      domain::DeviceClass device, domain::OperationToken token) override;
  Result<void> stop(domain::AISessionID session, domain::OperationToken token) override;
  Result<domain::AISession> resume(domain::AISessionID archived, std::string task, domain::OperationToken token) override;
  concurrency::Async<std::vector<domain::TerminalConversation>> terminalConversations() override;
  Result<domain::AISession> continueConversation(domain::TerminalProcessID process, domain::OperationToken) override;
  // Registers the subscriber before it returns, so no later change is missed.
  EventStream stateEvents() override;
  // The open state-event streams.
  std::size_t observerCount() const;

  // The executable of a tool id: the first known tool's of that id, else the id itself.
  static std::string executable(const domain::AIToolID& tool, const std::vector<KnownTool>& tools);
  // True when a built-in conversation store serves the tool id (exact, case-sensitive).
  static bool hasConversationStore(const domain::AIToolID& tool);
  // The arguments that resume the conversation with the built-in store of the tool; empty when none.
  static std::vector<std::string> resumeArguments(const domain::AIToolID& tool, const std::string& key);
  // The session list order: waiting first, then the later last event; stable.
  static void sortForListing(std::vector<domain::AISession>& sessions);
  // Device text typed into a terminal: trimmed, without control characters other than LF and tab.
  static std::string typedTask(std::string_view task);

 private:
  struct TerminalStart {
    domain::AIToolID tool;
    domain::WorkspaceID workspace;
    std::string folder;
    std::vector<std::string> command;
    std::string program;
    std::optional<domain::ProductNotice> notice;
    std::string task;
  };

  template <class Step>
  concurrency::Async<std::invoke_result_t<Step&>> offload(Step step);
  std::shared_ptr<ToolSession> held(const domain::AISessionID& id) const;
  std::vector<std::shared_ptr<ToolSession>> heldInOrder() const;
  ToolSession::StateObserver stateObserver();
  void registerSession(const std::shared_ptr<ToolSession>& session);
  qv::Timestamp now() const { return setup_.clock->now(); }

  // Registry, lists and counts.
  concurrency::Async<std::vector<domain::AITool>> toolsOnStrand();
  concurrency::Async<std::vector<domain::AISession>> listOnStrand();
  std::unordered_set<domain::TerminalSessionID> adoptedTerminalsNow() const;
  std::shared_ptr<ToolSession> toolSessionNow(domain::AISessionID session) const { return held(session); }
  std::int64_t sessionCountNow() const { return static_cast<std::int64_t>(sessions_.size()); }
  concurrency::Async<std::int64_t> liveCountOnStrand(bool launchedOnly);

  // Launch and starts.
  concurrency::Async<std::expected<domain::AISession, domain::AIServiceError>> launchOnStrand(
      domain::AIToolID tool, domain::WorkspaceID workspace, std::string task, std::string folder,
      std::optional<std::string> title, std::optional<std::string> resumeKey, std::optional<domain::ProductNotice> notice);
  concurrency::Async<std::expected<domain::AISession, domain::AIServiceError>> startOnStrand(domain::AIToolID tool,
                                                                                          domain::WorkspaceID workspace,
                                                                                          std::string task);
  concurrency::Async<std::expected<domain::AISession, domain::AIServiceError>> terminalStart(TerminalStart start);
  concurrency::Async<void> untilReadyForTask(std::shared_ptr<ToolSession> session);
  // The session adopted from the tool in `terminal`, once a refresh recognises it; none after
  // `toolRecognition`.
  concurrency::Async<std::shared_ptr<ToolSession>> adoptedFrom(domain::TerminalSessionID terminal);
  std::optional<std::vector<std::string>> terminalCommandNow(domain::AIToolID tool,
                                                             std::optional<std::string> resumeKey) const;
  concurrency::Async<std::expected<domain::AISession, domain::AIServiceError>> resumeOnStrand(domain::AISessionID archived,
                                                                                           std::string task);
  concurrency::Async<std::string> archivedFolderOnStrand(std::optional<std::string> directory,
                                                         domain::WorkspaceID workspace);
  concurrency::Async<std::optional<ArchivedSession>> loadArchived(const domain::AISessionID& id);

  // Archive views.
  concurrency::Async<std::vector<domain::AISession>> archivedOnStrand();
  concurrency::Async<std::vector<ArchivedSession>> resumableArchiveOnStrand();
  concurrency::Async<std::vector<ArchivedSession>> unheldArchive();

  // Terminal conversations.
  concurrency::Async<std::vector<domain::TerminalConversation>> terminalConversationsOnStrand();
  concurrency::Async<std::expected<domain::AISession, domain::AIServiceError>> takeOverOnStrand(
      domain::TerminalProcessID process);

  // Hand-off.
  concurrency::Async<std::vector<ContinuableInTerminal>> continuableOnStrand();
  concurrency::Async<std::vector<TerminalHandoffOption>> handoffOptionsOnStrand();
  concurrency::Async<std::optional<TerminalHandoffObstacle>> handoffObstacle(std::shared_ptr<ToolSession> session);
  concurrency::Async<bool> continueInTerminalOnStrand(domain::AISessionID session);
  concurrency::Async<void> refreshConversationKeysOnStrand();

  // Transcript and control.
  concurrency::Async<std::expected<TranscriptStream, domain::AIServiceError>> transcriptOnStrand(
      domain::AISessionID session, std::optional<domain::EntryID> after);
  concurrency::Async<std::expected<std::vector<domain::TranscriptEntry>, domain::AIServiceError>> transcriptEntriesOnStrand(
      domain::AISessionID session);
  concurrency::Async<std::vector<RecordImage>> imagesOnStrand(domain::AISessionID session, domain::EntryID entry);
  concurrency::Async<std::optional<CommandContext>> commandContextOnStrand(domain::AISessionID session);
  concurrency::Async<std::expected<void, domain::AIServiceError>> respondOnStrand(domain::AISessionID session,
                                                                                 std::string text);
  concurrency::Async<std::expected<void, domain::AIServiceError>> decideOnStrand(domain::ApprovalDecision decision,
                                                                                domain::ApprovalID approval,
                                                                                domain::AISessionID session,
                                                                                domain::DeviceClass device);
  concurrency::Async<std::expected<void, domain::AIServiceError>> stopOnStrand(domain::AISessionID session);

  // Removal, shutdown, state events and archiving.
  void forgetNow(domain::AISessionID session);
  concurrency::Async<contracts::AISessionDeletion> deleteRecordsOnStrand(std::vector<domain::AISessionID> sessions);
  concurrency::Async<void> stopSessionsOnStrand(domain::WorkspaceID workspace);
  concurrency::Async<void> stopAllOnStrand();
  // Cancels the follow of one session's record, or of all, and forgets it; all: the cancelled follows.
  void dropFollower(const domain::AISessionID& session);
  std::vector<concurrency::TaskHandle> cancelFollowersNow();
  concurrency::Async<void> clearArchiveOnStrand();
  concurrency::Async<void> pruneOnStrand();
  concurrency::Async<void> handleOnStrand(domain::AISessionEvent event);
  // `onlyWhileHeld`: not when the session was forgotten while its record was being built.
  concurrency::Async<void> archiveSession(std::shared_ptr<ToolSession> session, domain::AISessionState state,
                                          bool onlyWhileHeld);
  void removeObserver(const qv::Uuid& observer);
  void publish(const domain::AISessionEvent& event);

  // Adoption.
  concurrency::Async<void> refreshAdoptionsOnStrand();
  concurrency::Async<void> pruneAdoptions();
  concurrency::Async<void> adopt(AdoptedTool tool, KnownTool known);

  const Setup setup_;
  std::unordered_map<domain::AISessionID, std::shared_ptr<ToolSession>> sessions_;
  std::vector<domain::AISessionID> order_;
  std::unordered_map<domain::AISessionID, concurrency::TaskHandle> followers_;
  std::unordered_map<domain::TerminalSessionID, domain::AISessionID> adopted_;
  // Sessions whose last key search found several conversations it could not tell apart.
  std::unordered_set<domain::AISessionID> ambiguousKeys_;

  // Subscribers are added by stateEvents(), which answers at once, so they sit behind a lock.
  mutable std::mutex observersMutex_;
  std::map<qv::Uuid, EventStream::Continuation> observers_;
};

}  // namespace qv::ai
