// The supervised session of one running AI tool: its state machine, transcript and subscribers, the
// output pump and screen, silence watching, replies and approvals, bridged questions and its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "AIService/AIToolAdapter.h"
#include "AIService/ConversationStore.h"
#include "AIService/SessionScreen.h"
#include "AIService/ToolRunning.h"
#include "AIService/readers/ConversationRecord.h"
#include "ChildProcess/ProcessTreeTerminator.h"
#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/AIServiceError.h"
#include "domain/AISession.h"
#include "domain/IdleDetector.h"
#include "domain/TranscriptEntry.h"

namespace qv::ai {

// Transcript and memory bounds, built once by the composition root.
struct ToolSessionLimits {
  std::int64_t transcriptEntries = 500;
  // User-perceived characters kept of a message or tool output.
  std::int64_t entryTextLength = 8192;
  // Entries buffered for a subscriber that lags; the newest stay.
  std::int64_t subscriberQueueDepth = 256;
  std::int64_t changeLines = 400;
  std::int64_t changeTextLength = 32768;
  std::int64_t rememberedRecordEntries = 2000;
  std::int64_t imageBytes = 96 * 1024 * 1024;

  friend bool operator==(const ToolSessionLimits&, const ToolSessionLimits&) = default;
};

// Where the transcript comes from: the parsed output, or the tool's conversation record.
enum class TranscriptSource { output, record };

// Why a session changes state; its description is what the transition's log line says.
struct TransitionCause {
  enum class Kind {
    screenChanged,
    silence,
    launched,
    recordTurnEnded,
    protocolRequest,
    bridgedQuestion,
    resumedConversation,
    reply,
    decision,
    stopped,
    processEnded,
    toolDeclaredWaiting,
    toolResumed,
    recordHumanMessage,
    recordToolTurn,
    recordNamedApproval,
    rejoined,
  };

  Kind kind = Kind::launched;
  // screenChanged: the settled change (none without a screen), whether the screen was resized since the
  // last change, and the kinds of the old and the new request.
  std::optional<SessionScreen::ScreenChange> rows;
  bool resized = false;
  std::string requestBefore;
  std::string requestAfter;
  // silence: a request was recognised on the screen.
  bool recognized = false;

  static TransitionCause of(Kind kind) {
    TransitionCause cause;
    cause.kind = kind;
    return cause;
  }
  static TransitionCause screenChanged(std::optional<SessionScreen::ScreenChange> rows, bool resized,
                                       std::string before, std::string after);
  static TransitionCause silence(bool recognized);

  std::string description() const;
  friend bool operator==(const TransitionCause&, const TransitionCause&) = default;
};

// "none", "input", "choice" or "approval".
std::string requestKind(const std::optional<domain::DetectedRequest>& request);
// The question a text closes with, outside fences and quotations; none when it ends otherwise.
std::optional<std::string> closingQuestion(std::string_view text);
// The name a log line gives a state.
std::string_view stateName(const domain::AISessionState& state);

// A question the permission bridge holds open until a device answers it.
struct BridgedQuestion {
  PendingApproval approval;
  Bytes question;
  concurrency::Waiter<Bytes> answer;
};

class ToolSession final : public concurrency::Actor, public std::enable_shared_from_this<ToolSession> {
 public:
  using StateObserver = std::function<concurrency::Async<void>(domain::AISessionEvent)>;
  // Waits the span unless the token is stopped first; true when the whole span passed.
  using Sleep = std::function<concurrency::Async<bool>(std::chrono::microseconds, concurrency::CancelToken)>;
  using Transcript = concurrency::AsyncStream<domain::TranscriptEntry>;

  struct Setup {
    domain::AISessionID id;
    domain::AITool tool;
    domain::WorkspaceID workspace;
    std::string title;
    std::optional<std::string> launchDirectory;
    SharedAdapter adapter;
    std::shared_ptr<ToolRunning> process;
    domain::IdleDetector idle;
    childprocess::ProcessTreeTerminator terminator;
    ToolSessionLimits limits;
    domain::AISessionOrigin origin = domain::AISessionOriginCase::launched{};
    ToolChannel channel = ToolChannel::terminal;
    SessionStartup startup;
    std::optional<std::string> launchedKey;
    TranscriptSource transcriptSource = TranscriptSource::output;
    std::int64_t columns = 80;
    std::int64_t rows = 40;
    std::optional<qv::Timestamp> startedAt;
    bool awaitsFirstTask = false;
    bool quietRejoin = false;
    std::shared_ptr<const qv::Clock> clock;
    // Sleeps of the idle check; the real one when empty.
    Sleep sleep;
    StateObserver onStateChange;
    // The user's home folder, for the snapshot's folder label.
    std::string home;
  };

  // Builds the session in `starting` without touching the process. Its events reach `onStateChange`
  // one at a time, in the order of the transitions, from a queue the transitions never wait on.
  static std::shared_ptr<ToolSession> make(const concurrency::Executor& executor, Setup setup);
  ToolSession(concurrency::Badge<ToolSession>, const concurrency::Executor& executor, Setup setup);
  ~ToolSession();

  const domain::AISessionID& id() const { return id_; }
  const domain::AITool& tool() const { return tool_; }
  const domain::WorkspaceID& workspace() const { return workspace_; }
  qv::Timestamp startedAt() const { return startedAt_; }
  const domain::AISessionOrigin& origin() const { return origin_; }
  const std::shared_ptr<ToolRunning>& process() const { return process_; }
  // The first 8 characters of the id, as log lines name the session.
  const std::string& shortID() const { return shortID_; }

  // Subscribes to the output, starts the process, moves to `working`, pumps the output and sends the
  // start-up inputs. Only in `starting`.
  concurrency::Async<void> start() { return onStrand(&ToolSession::startOnStrand); }
  concurrency::Async<domain::AISessionState> state() { return onStrand(&ToolSession::stateNow); }
  concurrency::Async<std::optional<PendingApproval>> pending() { return onStrand(&ToolSession::pendingNow); }
  concurrency::Async<domain::AISession> snapshot() { return onStrand(&ToolSession::snapshotNow); }
  concurrency::Async<std::string> title() { return onStrand(&ToolSession::titleNow); }
  concurrency::Async<void> setTitle(std::string title) { return onStrand(&ToolSession::setTitleNow, std::move(title)); }
  concurrency::Async<std::optional<std::string>> directory() { return onStrand(&ToolSession::directoryNow); }
  concurrency::Async<std::optional<std::string>> conversationKey() { return onStrand(&ToolSession::conversationKeyNow); }
  concurrency::Async<std::int64_t> turn() { return onStrand(&ToolSession::turnNow); }

  // The transcript.
  concurrency::Async<std::vector<domain::TranscriptEntry>> transcript() { return onStrand(&ToolSession::transcriptNow); }
  // After the entry with that id; the remembered background tasks and the whole transcript when the id
  // is none or not (or no longer) in the transcript.
  concurrency::Async<std::vector<domain::TranscriptEntry>> entries(std::optional<domain::EntryID> after) {
    return onStrand(&ToolSession::entriesNow, std::move(after));
  }
  // The entries after `after`, then live ones while the session lives; a lagging subscriber keeps the
  // newest `subscriberQueueDepth`.
  concurrency::Async<Transcript> transcriptUpdates(std::optional<domain::EntryID> after) {
    return onStrand(&ToolSession::transcriptUpdatesNow, std::move(after));
  }
  concurrency::Async<void> append(std::vector<domain::TranscriptEntry> entries) {
    return onStrand(&ToolSession::appendNow, std::move(entries));
  }
  concurrency::Async<void> appendNotice(domain::ProductNotice notice) {
    return onStrand(&ToolSession::appendNoticeNow, std::move(notice));
  }
  concurrency::Async<void> updateTask(domain::TranscriptEntry entry) {
    return onStrand(&ToolSession::updateTaskNow, std::move(entry));
  }

  // Answers.
  concurrency::Async<std::expected<void, domain::AIServiceError>> reply(std::string text) {
    return onStrand(&ToolSession::replyOnStrand, std::move(text));
  }
  concurrency::Async<std::expected<void, domain::AIServiceError>> decide(domain::ApprovalID approval,
                                                                         domain::ApprovalDecision decision,
                                                                         domain::DeviceClass device) {
    return onStrand(&ToolSession::decideOnStrand, std::move(approval), decision, device);
  }
  // A question of the permission bridge: waits until a device answers it or the session ends; none when
  // the session has ended.
  concurrency::Async<std::optional<Bytes>> ask(Bytes question);

  // The end.
  // Stops the tool: SIGHUP to its group, SIGKILL after the grace. Fails with `toolDidNotStop`, the
  // state kept, when the tool is one that may not be killed and it outlasted the grace.
  concurrency::Async<std::expected<void, domain::AIServiceError>> stop() { return onStrand(&ToolSession::stopOnStrand); }
  concurrency::Async<bool> stop(std::chrono::milliseconds within) { return onStrand(&ToolSession::stopWithinOnStrand, within); }
  concurrency::Async<std::expected<void, domain::AIServiceError>> close() { return stop(); }
  concurrency::Async<void> processEnded() { return onStrand(&ToolSession::processEndedOnStrand); }
  concurrency::Async<bool> checkTerminalToolEnded() { return onStrand(&ToolSession::checkTerminalToolEndedOnStrand); }
  concurrency::Async<std::string> refreshTitle() { return onStrand(&ToolSession::refreshTitleOnStrand); }

  // Entries of a live record delivery that may close the open approval.
  concurrency::Async<void> closeOpenApproval(domain::TranscriptEntry after) {
    return onStrand(&ToolSession::closeOpenApprovalAfter, std::move(after));
  }
  concurrency::Async<void> closeOpenApprovalByTask(domain::TranscriptEntry entry) {
    return onStrand(&ToolSession::closeOpenApprovalByTaskNow, std::move(entry));
  }

  // The tool's conversation record, as its follower reads it. A delivery's entries reach the transcript
  // once each; a later delivery of a taken id updates it. `live` is false for the record's history.
  concurrency::Async<void> ingestRecord(std::vector<domain::TranscriptEntry> entries, RecordImages images, bool live) {
    return onStrand(&ToolSession::ingestRecordNow, std::move(entries), std::move(images), live);
  }
  // The images of a transcript entry: carried by the record, or files its text names.
  concurrency::Async<std::vector<RecordImage>> images(domain::EntryID entry) {
    return onStrand(&ToolSession::imagesNow, std::move(entry));
  }
  // The tool went on in a new conversation: the transcript starts again with a notice.
  concurrency::Async<void> startNewConversation() { return onStrand(&ToolSession::startNewConversationNow); }
  // A live batch shows a turn the tool began by itself (a background task woke it).
  concurrency::Async<void> toolTurnInRecord() { return onStrand(&ToolSession::toolTurnInRecordNow); }
  // A live batch shows the end of the tool's turn.
  concurrency::Async<void> turnEndInRecord() { return onStrand(&ToolSession::turnEndInRecordNow); }
  // The tool's own word that it waits for a human, or (none) that it works again.
  concurrency::Async<void> toolDeclared(std::optional<ToolWaiting> waiting) {
    return onStrand(&ToolSession::toolDeclaredNow, std::move(waiting));
  }
  // The conversation the tool works on, as its store found it.
  concurrency::Async<void> foundConversation(std::string key, std::optional<std::string> directory) {
    return onStrand(&ToolSession::foundConversationNow, std::move(key), std::move(directory));
  }
  // A key search found several conversations that fit (`ambiguous`), or none: the first drops a key found
  // earlier, the second keeps one. Without a key kept, the folder searched becomes the session's.
  concurrency::Async<void> conversationNotResolved(bool ambiguous, std::optional<std::string> directory) {
    return onStrand(&ToolSession::conversationNotResolvedNow, ambiguous, std::move(directory));
  }
  // Once, after the record's first batch: a rejoined tool that is idle settles as resumed.
  concurrency::Async<void> rejoinCheck(bool toolIsIdle) { return onStrand(&ToolSession::rejoinCheckNow, toolIsIdle); }

  // Takes a subscriber whose stream ended off the session.
  void detachSubscriber(qv::Uuid subscriber) { enqueueOnStrand(&ToolSession::removeSubscriber, subscriber); }

 private:
  struct OpenApproval {
    domain::EntryID entry;
    domain::ApprovalRequest request;
    qv::Timestamp at;
  };
  struct RecordCall {
    std::string name;
    std::string summary;
  };
  struct TypedWait {
    std::string typed;
    // How often the screen showed it before it was typed.
    std::size_t shownBefore = 0;
    concurrency::Waiter<void> waiter;
  };
  static constexpr std::chrono::seconds typedEchoWait{2};

  // Screen reads while a tool floods its terminal. Within a quarter second of chunk time, from the first
  // chunk after the last such span, every chunk is read until 16 KiB have come; the rest of that time's
  // chunks are only fed, and the next read covers them: the first chunk after it, or a read when it ends.
  struct ScreenReads {
    static constexpr std::chrono::milliseconds window{250};
    static constexpr std::int64_t freeBytes = 16 * 1024;

    std::optional<qv::Timestamp> windowStart;
    std::int64_t windowBytes = 0;
    // Output fed since the last read.
    bool unread = false;

    bool readsNow(qv::Timestamp at, std::size_t bytes);
  };

  qv::Timestamp now() const { return clock_->now(); }
  void log(std::string_view format, std::initializer_list<std::string> values) const;

  // State and transitions.
  domain::AISessionState stateNow() const { return currentState_; }
  std::optional<PendingApproval> pendingNow() const { return pending_; }
  domain::AISession snapshotNow() const;
  std::string titleNow() const { return title_; }
  void setTitleNow(std::string title) { title_ = std::move(title); }
  std::optional<std::string> directoryNow() const;
  std::optional<std::string> conversationKeyNow() const;
  std::int64_t turnNow() const { return humanTurns_; }
  void transition(domain::AISessionState next, std::optional<domain::AISessionPause> pause, const TransitionCause& cause,
                  std::optional<qv::Timestamp> settledAt = std::nullopt);
  void announce(domain::AISessionEvent event);

  // Transcript.
  std::vector<domain::TranscriptEntry> transcriptNow() const { return {transcript_.begin(), transcript_.end()}; }
  domain::TranscriptEntry capped(domain::TranscriptEntry entry) const;
  void appendNow(std::vector<domain::TranscriptEntry> entries);
  void appendNoticeNow(domain::ProductNotice notice);
  void publish(const domain::TranscriptEntry& entry);
  void trackTask(const domain::TranscriptEntry& entry);
  void updateTaskNow(domain::TranscriptEntry entry);
  std::vector<domain::TranscriptEntry> detachedTasks() const;
  std::vector<domain::TranscriptEntry> entriesNow(std::optional<domain::EntryID> after) const;
  Transcript transcriptUpdatesNow(std::optional<domain::EntryID> after);
  void removeSubscriber(qv::Uuid subscriber) { subscribers_.erase(subscriber); }
  void finishSubscribers();

  // Launch and output.
  concurrency::Async<void> startOnStrand();
  static concurrency::Async<void> pump(std::weak_ptr<ToolSession> weak, std::shared_ptr<ToolOutput> output,
                                      concurrency::CancelToken token);
  concurrency::Async<void> consume(Bytes bytes);
  concurrency::Async<void> pumpEnded();
  // A chunk that changed the screen, or a read that found output changed it, with the request it shows.
  void noteScreenChange(std::optional<SessionScreen::ScreenChange> change, std::optional<domain::DetectedRequest> request,
                        qv::Timestamp at);
  void scheduleScreenRead();
  void readUnreadScreen();

  // Screen and silence.
  concurrency::Async<void> checkScreenSize(qv::Timestamp at);
  void scheduleIdleCheck();
  concurrency::Async<void> idleCheck(std::int64_t generation);
  bool idleCheckStillValid(std::int64_t generation) const;
  concurrency::Async<std::string> refreshTitleOnStrand();

  // Waiting states and bridged questions.
  void awaitUser(std::optional<domain::AISessionPause> pause, const TransitionCause& cause);
  domain::AISessionPause pauseFor(const domain::SessionWording& prompt) const;
  bool waitsForFirstTask() const;
  std::optional<std::string> currentActivity() const;
  std::optional<std::string> lastAssistantText() const;
  domain::DetectedApproval labelApproval(domain::DetectedApproval approval, const std::optional<std::string>& activity) const;
  // After a record delivery: a ready pause is announced again with the pause it has become once the
  // first task arrived, and an open approval the record named only generically takes the screen's details.
  void refreshReadyPause();
  void matchOpenApproval();
  void enqueueBridged(PendingApproval approval, Bytes question, concurrency::Waiter<Bytes> answer);

  // Replies and approvals.
  concurrency::Async<std::expected<void, domain::AIServiceError>> replyOnStrand(std::string text);
  concurrency::Async<std::expected<void, domain::TerminalError>> typeMessage(std::string text, SessionInput input);
  // Until the screen shows the typed text once more than before, or `typedEchoWait` passed.
  concurrency::Async<void> untilTyped(TypedWait wait);
  void checkTyped();
  void endTypedWait();
  concurrency::Async<std::expected<void, domain::AIServiceError>> decideOnStrand(domain::ApprovalID approval,
                                                                                 domain::ApprovalDecision decision,
                                                                                 domain::DeviceClass device);
  void presentBridged(const PendingApproval& approval);
  bool answerBridged(domain::ApprovalDecision decision, const std::optional<std::string>& note);
  void rejectBridged(const std::string& note);
  void noteAnswered();
  void closeOpenApprovalAfter(domain::TranscriptEntry entry);
  void closeOpenApprovalByTaskNow(domain::TranscriptEntry entry);
  void resolveOpenApproval(bool rejected);
  void recordDecision(domain::ApprovalDecision decision, const domain::ApprovalRequest& request);

  // Record following.
  void ingestRecordNow(std::vector<domain::TranscriptEntry> entries, RecordImages images, bool live);
  void updateEntry(domain::TranscriptEntry entry);
  void forgetOldRecordEntries();
  void attachImages(std::vector<RecordImage> images, const domain::TranscriptEntry& entry);
  std::vector<std::string> imagePaths(const domain::TranscriptEntry& entry) const;
  void trimImages();
  std::vector<RecordImage> imagesNow(domain::EntryID entry) const;
  void startNewConversationNow();
  void humanMessageInRecord();
  void toolTurnInRecordNow();
  void turnEndInRecordNow();
  void toolDeclaredNow(std::optional<ToolWaiting> waiting);
  void foundConversationNow(std::string key, std::optional<std::string> directory);
  void conversationNotResolvedNow(bool ambiguous, std::optional<std::string> directory);
  void rejoinCheckNow(bool toolIsIdle);

  // The end.
  concurrency::Async<std::expected<void, domain::AIServiceError>> stopOnStrand();
  concurrency::Async<bool> stopWithinOnStrand(std::chrono::milliseconds within);
  concurrency::Async<void> processEndedOnStrand();
  concurrency::Async<bool> checkTerminalToolEndedOnStrand();
  concurrency::Async<void> sendStopInputs();
  void cancelTasks(bool pumpToo);
  void endAsStopped();
  // After a stop the tool outlasted: the end of output it met meanwhile, or the next silence check.
  concurrency::Async<void> resumeAfterFailedStop();

  const domain::AISessionID id_;
  const domain::AITool tool_;
  const domain::WorkspaceID workspace_;
  const qv::Timestamp startedAt_;
  const domain::AISessionOrigin origin_;
  const SharedAdapter adapter_;
  const std::shared_ptr<ToolRunning> process_;
  const ToolChannel channel_;
  const domain::IdleDetector idle_;
  const childprocess::ProcessTreeTerminator terminator_;
  const SessionStartup startup_;
  const std::optional<std::string> launchedKey_;
  const ToolSessionLimits limits_;
  const std::shared_ptr<const qv::Clock> clock_;
  const Sleep sleep_;
  const TranscriptSource transcriptSource_;
  const std::optional<std::string> launchDirectory_;
  const std::string home_;
  const std::string shortID_;
  // The announcements, in transition order; a task of their own hands them to the observer.
  concurrency::AsyncStream<domain::AISessionEvent>::Continuation events_;

  std::optional<std::string> foundKey_;
  std::optional<std::string> foundDirectory_;
  domain::AISessionState currentState_ = domain::AISessionStateCase::starting{};
  std::optional<domain::AISessionPause> currentPause_;
  ParserState parser_;
  bool hasRecord_ = false;
  bool recordToolCallOpen_ = false;
  std::optional<RecordCall> openRecordCall_;
  std::optional<OpenApproval> openApproval_;
  std::unique_ptr<SessionScreen> screen_;
  ScreenReads screenReads_;
  std::optional<concurrency::TaskHandle> screenReadTask_;
  std::int64_t chunksConsumed_ = 0;
  // A message typed, waiting for the screen to show it before Return.
  std::optional<TypedWait> typedWait_;
  std::optional<concurrency::TaskHandle> typedTask_;
  std::optional<qv::Timestamp> screenSizeCheckedAt_;
  // Trimmed at its front after every append.
  std::deque<domain::TranscriptEntry> transcript_;
  std::unordered_map<domain::EntryID, domain::TranscriptEntry> tasks_;
  std::deque<domain::EntryID> taskOrder_;
  std::optional<PendingApproval> pending_;
  std::deque<BridgedQuestion> bridged_;
  std::optional<domain::DetectedRequest> lastSeenRequest_;
  std::optional<qv::Timestamp> lastOutputAt_;
  std::optional<qv::Timestamp> lastScreenChangeAt_;
  qv::Timestamp lastEventAt_;
  std::int64_t outputGeneration_ = 0;
  bool expectsToolReaction_ = false;
  std::optional<qv::Timestamp> answeredAt_;
  std::int64_t humanTurns_ = 0;
  const bool awaitsFirstTask_;
  bool quietRejoin_;
  std::optional<qv::Timestamp> pausedAt_;
  bool resizedSinceChange_ = false;
  std::optional<concurrency::TaskHandle> pumpTask_;
  std::optional<concurrency::TaskHandle> idleTask_;
  std::map<qv::Uuid, Transcript::Continuation> subscribers_;
  std::string title_;
  // Record entries taken, oldest first; entries dated at or before the watermark were taken and forgotten.
  std::unordered_set<domain::EntryID> recordIDs_;
  std::deque<std::pair<domain::EntryID, qv::Timestamp>> recordOrder_;
  std::optional<qv::Timestamp> recordWatermark_;
  std::unordered_map<domain::EntryID, std::vector<RecordImage>> images_;
  std::deque<domain::EntryID> imageOrder_;
  bool waitingDeclared_ = false;
  std::optional<qv::Timestamp> declaredWaitingSeenAt_;
  bool rejoinCheckPending_;
  std::int64_t stopsUnderWay_ = 0;
  bool outputEndedWhileStopping_ = false;
};

}  // namespace qv::ai
