// One terminal session: a shell on a pseudo-terminal owned by one actor that holds the master, the
// shell's process, the scrollback, the scanners run over output, the subscribers and the input queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ChildProcess/DescriptorReader.h"
#include "ChildProcess/ProcessLifetime.h"
#include "Concurrency/Actor.h"
#include "Concurrency/TaskHandle.h"
#include "TerminalService/OSCScanner.h"
#include "TerminalService/OutputSubscription.h"
#include "TerminalService/PrivateModeScanner.h"
#include "TerminalService/ScreenMirror.h"
#include "TerminalService/ScrollbackBuffer.h"
#include "TerminalService/ShellLaunch.h"
#include "TerminalService/Submissions.h"
#include "TerminalService/TypedInput.h"
#include "TerminalService/holder/HolderLink.h"
#include "TerminalService/holder/HolderMessages.h"
#include "core/Bytes.h"
#include "core/Time.h"
#include "domain/ResourceTerminal.h"
#include "platform/posix/UniqueFd.h"

namespace qv::terminal {

class PTYSession;

// The pull side of one subscriber: each next() pulls from the subscription; the first empty pull ends
// the stream and takes the subscriber off its session.
class TerminalElementStream {
 public:
  TerminalElementStream(std::shared_ptr<OutputSubscription> subscription, std::weak_ptr<PTYSession> session,
                        qv::Uuid id, bool backlogOnly);
  concurrency::Async<std::optional<domain::TerminalStreamElement>> next(concurrency::CancelToken cancel = {});
  const qv::Uuid& id() const { return id_; }

 private:
  std::shared_ptr<OutputSubscription> subscription_;
  std::weak_ptr<PTYSession> session_;
  qv::Uuid id_;
  bool backlogOnly_;
  bool ended_ = false;
};

class PTYSession : public concurrency::Actor, public std::enable_shared_from_this<PTYSession> {
 public:
  using Element = domain::TerminalStreamElement;
  using ClockReading = std::function<qv::Timestamp()>;
  using StateObserver = std::function<concurrency::Async<void>(domain::TerminalSessionID, domain::TerminalSessionState)>;
  using MarkObserver = std::function<concurrency::Async<void>(domain::TerminalSessionID, domain::CommandMark, std::int32_t)>;
  using LinkFallback = std::function<concurrency::Async<void>(domain::Url)>;

  struct InputBytes {
    Bytes bytes;
    // Written only while this process group holds the terminal's foreground, checked right before the
    // write: input meant for a program must not reach the shell once the program has gone.
    std::optional<pid_t> foreground;
    // What the program draws once it has read these bytes: the next item waits until the screen shows it
    // once more than it did before the write, or `echoWait` passed. Empty: nothing is waited for.
    std::string shown;
  };
  struct InputPause {
    std::chrono::steady_clock::duration duration;
  };
  using InputItem = std::variant<InputBytes, InputPause>;

  static constexpr std::int64_t backlogWindow = 131072;
  static constexpr std::int64_t largeBacklog = 32768;
  static constexpr std::size_t markLimit = 16;
  static constexpr std::chrono::milliseconds hangUpGrace{200};
  static constexpr std::chrono::milliseconds echoWait{2000};
  static constexpr std::chrono::milliseconds echoPoll{50};
  static constexpr std::chrono::seconds linkRepeatWindow{2};
  // How far ahead of its own numbering a held session reserves sequence numbers in the holder, and how
  // close it lets its numbering come before it reserves again.
  static constexpr std::uint64_t reservationStep = 4096;
  static constexpr std::uint64_t reservationMargin = 2048;

  // What a session taken back from the holder starts from.
  struct Restored {
    std::vector<ScrollbackBuffer::Chunk> chunks;
    std::uint64_t nextSequence = 1;
    bool dropped = false;
    std::optional<std::string> reportedTitle;
    qv::Timestamp createdAt;
    std::optional<HeldToolLink> tool;
    std::optional<Bytes> modes;
  };

  // Spawns the shell and builds its session; the caller then begins it.
  static std::expected<std::shared_ptr<PTYSession>, domain::TerminalError> start(
      const concurrency::Executor& executor, domain::TerminalSessionID id, domain::WorkspaceID workspace,
      std::string workspaceName, const PTYConfiguration& configuration, ClockReading now);

  PTYSession(concurrency::Badge<PTYSession>, const concurrency::Executor& executor, domain::TerminalSessionID id,
             domain::WorkspaceID workspace, std::string workspaceName, const PTYConfiguration& configuration,
             SpawnedShell shell, ClockReading now);
  // A shell that already runs: one spawned in the holder, or one taken back from it with `restored`.
  PTYSession(concurrency::Badge<PTYSession>, const concurrency::Executor& executor, domain::TerminalSessionID id,
             domain::WorkspaceID workspace, std::string workspaceName, const PTYConfiguration& configuration,
             SpawnedShell shell, std::optional<HolderLink> holder, std::optional<Restored> restored, ClockReading now);
  ~PTYSession();

  const domain::TerminalSessionID& id() const { return id_; }
  const domain::WorkspaceID& workspace() const { return workspace_; }
  pid_t processID() const { return processID_; }
  // Thread-safe: whether the shell has been reaped.
  bool isReaped() const { return lifetime_->isReaped(); }
  bool hasHolderLink() const { return holder_.has_value(); }
  bool isRecovered() const { return isRecovered_; }
  // Marks the shell reaped, for a shell whose exit the holder collected.
  void markReaped() { lifetime_->markReaped([] {}); }

  // Starts reading output and watching the shell's exit; a second call does nothing.
  concurrency::Async<void> begin(StateObserver observer) { return onStrand(&PTYSession::beginOnStrand, std::move(observer)); }

  concurrency::Async<domain::TerminalSessionState> state() { return read([](const PTYSession& s) { return s.state_; }); }
  concurrency::Async<domain::TerminalSize> size() { return read([](const PTYSession& s) { return s.size_; }); }
  concurrency::Async<domain::TerminalSession> snapshot() { return onStrand(&PTYSession::snapshotOnStrand); }
  concurrency::Async<TypedInput> typedInput() { return read([](const PTYSession& s) { return s.typed_; }); }
  concurrency::Async<qv::Timestamp> lastActivityAt() { return read([](const PTYSession& s) { return s.lastActivity_; }); }
  concurrency::Async<std::int64_t> subscriberCount() {
    return read([](const PTYSession& s) { return static_cast<std::int64_t>(s.subscribers_.size()); });
  }
  concurrency::Async<bool> isProcessAlive() { return onStrand(&PTYSession::isProcessAliveOnStrand); }
  concurrency::Async<std::int64_t> retainedScrollbackBytes() {
    return read([](const PTYSession& s) { return s.buffer_.totalBytes(); });
  }
  concurrency::Async<std::optional<std::uint64_t>> lastSequence() {
    return read([](const PTYSession& s) { return s.buffer_.newestSequence(); });
  }
  concurrency::Async<std::string> title() { return read([](const PTYSession& s) { return s.titleNow(); }); }
  // The title the program set, none if it set none.
  concurrency::Async<std::optional<std::string>> reportedTitle() {
    return read([](const PTYSession& s) { return s.reportedTitle_; });
  }
  concurrency::Async<std::optional<domain::SecretPrompt>> reportedSecretPrompt() {
    return read([](const PTYSession& s) { return s.reportedSecretPrompt_; });
  }
  concurrency::Async<bool> hasForegroundWork() { return onStrand(&PTYSession::hasForegroundWorkOnStrand); }
  concurrency::Async<std::optional<pid_t>> foregroundGroup() { return onStrand(&PTYSession::foregroundGroupOnStrand); }
  concurrency::Async<std::optional<std::vector<std::string>>> foregroundCommand() {
    return onStrand(&PTYSession::foregroundCommandOnStrand);
  }
  concurrency::Async<std::vector<domain::CommandMark>> commandMarks() { return onStrand(&PTYSession::commandMarksOnStrand); }

  // Input.
  concurrency::Async<std::expected<void, domain::TerminalError>> write(Bytes bytes) {
    return onStrand(&PTYSession::writeOnStrand, std::move(bytes));
  }
  concurrency::Async<std::expected<void, domain::TerminalError>> enterSecret(qv::SecretBytes secret) {
    return onStrand(&PTYSession::enterSecretOnStrand, std::make_shared<qv::SecretBytes>(std::move(secret)));
  }
  concurrency::Async<std::expected<SubmissionOutcome, domain::TerminalError>> submit(std::string text, qv::Uuid id) {
    return onStrand(&PTYSession::submitOnStrand, std::move(text), id, std::optional<pid_t>{}, false);
  }
  // Input for the program whose process group is `group`: refused with `sessionEnded` when another group
  // holds the foreground, and what is still queued is dropped once the group loses it.
  concurrency::Async<std::expected<void, domain::TerminalError>> writeTo(pid_t group, Bytes bytes) {
    return onStrand(&PTYSession::writeToOnStrand, group, std::move(bytes));
  }
  // A submission for a program of that group, typed as `submit` does; with `afterEcho`, the pause before
  // Return starts once the program has drawn the text (see `InputBytes::shown`).
  concurrency::Async<std::expected<SubmissionOutcome, domain::TerminalError>> submitTo(pid_t group, std::string text,
                                                                                       qv::Uuid id,
                                                                                       bool afterEcho = false) {
    return onStrand(&PTYSession::submitOnStrand, std::move(text), id, std::optional<pid_t>{group}, afterEcho);
  }
  // `bytes` for the program of that group, then Return `pause` after the program has drawn `shown`;
  // done once the Return is written.
  concurrency::Async<std::expected<void, domain::TerminalError>> typeLineTo(pid_t group, Bytes bytes, std::string shown,
                                                                           std::chrono::milliseconds pause) {
    return onStrand(&PTYSession::typeLineToOnStrand, group, std::move(bytes), std::move(shown), pause);
  }
  concurrency::Async<SubmissionOutcome> withdraw(qv::Uuid id) { return onStrand(&PTYSession::withdrawOnStrand, id); }
  concurrency::Async<std::expected<domain::CommandMark, domain::TerminalError>> runMarked(std::string command) {
    return onStrand(&PTYSession::runMarkedOnStrand, std::move(command));
  }
  void setLinkFallback(LinkFallback fallback) { enqueueOnStrand(&PTYSession::setLinkFallbackOnStrand, std::move(fallback)); }
  void setMarkObserver(MarkObserver observer) { enqueueOnStrand(&PTYSession::setMarkObserverOnStrand, std::move(observer)); }

  // Control.
  concurrency::Async<std::expected<void, domain::TerminalError>> resize(domain::TerminalSize size) {
    return onStrand(&PTYSession::resizeOnStrand, size);
  }
  concurrency::Async<std::expected<void, domain::TerminalError>> signal(domain::TerminalSignal signal) {
    return onStrand(&PTYSession::signalOnStrand, signal);
  }
  concurrency::Async<void> terminate(domain::TerminationReason reason) { return onStrand(&PTYSession::terminateOnStrand, reason); }
  concurrency::Async<void> close() { return onStrand(&PTYSession::closeOnStrand); }
  concurrency::Async<void> shutDown() { return onStrand(&PTYSession::shutDownOnStrand); }
  concurrency::Async<void> recordExit(std::int32_t status) { return onStrand(&PTYSession::recordExitOnStrand, status); }
  concurrency::Async<void> stopSpilling() { return onStrand(&PTYSession::stopSpillingOnStrand); }

  // Output.
  concurrency::Async<std::shared_ptr<TerminalElementStream>> subscribe(std::optional<std::uint64_t> after,
                                                                       std::shared_ptr<contracts::DeliveryPacing> pacing,
                                                                       bool receivesLinks, bool withHistory) {
    return onStrand(&PTYSession::subscribeOnStrand, after, std::move(pacing), receivesLinks, withHistory);
  }
  concurrency::Async<void> unsubscribe(qv::Uuid id) { return onStrand(&PTYSession::unsubscribeOnStrand, id); }
  concurrency::Async<std::optional<domain::TerminalOutputChunk>> keyframe(std::optional<std::int64_t> catchUpBytes) {
    return onStrand(&PTYSession::keyframeOnStrand, catchUpBytes);
  }
  concurrency::Async<std::optional<OpeningFrame>> openingFrame() { return onStrand(&PTYSession::openingFrameOnStrand); }
  concurrency::Async<Bytes> recentOutput(std::int64_t maxBytes) { return onStrand(&PTYSession::recentOutputOnStrand, maxBytes); }
  concurrency::Async<void> broadcast(Element element) { return onStrand(&PTYSession::broadcastOnStrand, std::move(element)); }

  // The holder.
  // Stops reading, ends the subscriptions and packs what the holder keeps; none without a holder link
  // or after a first hand-off.
  concurrency::Async<std::optional<HolderHandoff>> handOffToHolder() { return onStrand(&PTYSession::handOffToHolderOnStrand); }
  concurrency::Async<HeldSessionMetadata> heldMetadata() {
    return read([](const PTYSession& s) { return s.heldMetadataNow(); });
  }
  concurrency::Async<bool> isHandedOff() { return read([](const PTYSession& s) { return s.isHandedOff_; }); }
  concurrency::Async<bool> isHolderLost() { return read([](const PTYSession& s) { return s.isHolderLost_; }); }
  concurrency::Async<void> markHolderLost() { return onStrand(&PTYSession::markHolderLostOnStrand); }
  // Ends a held session whose holder is gone once its output has ended: no exit report can come.
  concurrency::Async<void> endIfHolderLost() { return onStrand(&PTYSession::endIfHolderLostOnStrand); }
  concurrency::Async<void> finishSubscribersIfEnded() { return onStrand(&PTYSession::finishSubscribers); }
  concurrency::Async<std::optional<HeldToolLink>> toolLink() { return read([](const PTYSession& s) { return s.toolLink_; }); }
  concurrency::Async<void> setToolLink(std::optional<HeldToolLink> link) { return onStrand(&PTYSession::setToolLinkOnStrand, link); }

 private:
  template <class Reader>
  concurrency::Async<std::invoke_result_t<Reader&, const PTYSession&>> read(Reader reader) {
    using Result = std::invoke_result_t<Reader&, const PTYSession&>;
    auto body = [self = shared_from_this(), reader = std::move(reader)]() -> concurrency::Async<Result> {
      co_return reader(*self);
    };
    return isolated(std::move(body));
  }

  bool isRunning() const;
  std::optional<domain::TerminalError> endedError() const;
  std::string titleNow() const;
  qv::Timestamp now() const { return now_(); }

  concurrency::Async<void> beginOnStrand(StateObserver observer);
  struct ExitWatch;
  static void watchExit(std::shared_ptr<ExitWatch> watch, std::function<void()> reap);
  static concurrency::Async<void> deliverChunk(std::weak_ptr<PTYSession> weak, Bytes chunk);
  static concurrency::Async<void> deliverEnd(std::weak_ptr<PTYSession> weak);
  domain::TerminalSession snapshotOnStrand();
  bool isProcessAliveOnStrand() const;
  bool hasForegroundWorkOnStrand() const;
  std::optional<pid_t> foregroundGroupOnStrand() const;
  std::optional<std::vector<std::string>> foregroundCommandOnStrand();
  std::vector<domain::CommandMark> commandMarksOnStrand() const;

  std::expected<void, domain::TerminalError> writeOnStrand(Bytes bytes);
  void enqueue(InputItem item);
  concurrency::Async<void> drainInput();
  bool carriesSignalCharacter(std::span<const std::uint8_t> bytes) const;
  void discardQueuedOutput();
  concurrency::Async<std::expected<void, domain::TerminalError>> enterSecretOnStrand(std::shared_ptr<qv::SecretBytes> secret);
  std::expected<void, domain::TerminalError> writeToOnStrand(pid_t group, Bytes bytes);
  std::expected<void, domain::TerminalError> checkForeground(std::optional<pid_t> group) const;
  std::expected<SubmissionOutcome, domain::TerminalError> submitOnStrand(std::string text, qv::Uuid id,
                                                                         std::optional<pid_t> group, bool afterEcho);
  concurrency::Async<std::expected<void, domain::TerminalError>> typeLineToOnStrand(pid_t group, Bytes bytes,
                                                                                    std::string shown,
                                                                                    std::chrono::milliseconds pause);
  // Until the input queued so far has been written (or dropped).
  concurrency::Async<void> inputWrittenOnStrand();
  // The chunks the screen mirror has not been fed, and whether it must start over.
  std::pair<std::vector<ScrollbackBuffer::Chunk>, bool> unfedChunks(std::optional<std::uint64_t> fed) const;
  concurrency::Async<std::vector<std::string>> screenLinesOnStrand();
  concurrency::Async<void> untilShownOnStrand(std::string shown, std::size_t before);
  SubmissionOutcome withdrawOnStrand(qv::Uuid id);
  std::expected<domain::CommandMark, domain::TerminalError> runMarkedOnStrand(std::string command);
  void setLinkFallbackOnStrand(LinkFallback fallback) { linkFallback_ = std::move(fallback); }
  void setMarkObserverOnStrand(MarkObserver observer) { markObserver_ = std::move(observer); }

  std::expected<void, domain::TerminalError> resizeOnStrand(domain::TerminalSize size);
  std::expected<void, domain::TerminalError> signalOnStrand(domain::TerminalSignal signal);
  bool kill(int signal);
  concurrency::Async<void> terminateOnStrand(domain::TerminationReason reason);
  concurrency::Async<void> closeOnStrand();
  concurrency::Async<void> shutDownOnStrand();
  concurrency::Async<void> recordExitOnStrand(std::int32_t status);
  concurrency::Async<void> finishSubscribers();
  concurrency::Async<void> outputEnded();
  void stopSpillingOnStrand() { buffer_.dropSpill(); }
  concurrency::Async<void> notifyState();
  HeldSessionMetadata heldMetadataNow() const;
  void noteToHolder();
  concurrency::Async<std::optional<HolderHandoff>> handOffToHolderOnStrand();
  void markHolderLostOnStrand();
  concurrency::Async<void> endIfHolderLostOnStrand();
  void setToolLinkOnStrand(std::optional<HeldToolLink> link);

  concurrency::Async<void> ingest(Bytes bytes);
  concurrency::Async<void> broadcastOnStrand(Element element);
  concurrency::Async<void> handleLinkRequest(domain::Url address);
  void scheduleSecretPromptCheck();
  concurrency::Async<void> settleSecretPrompt();
  concurrency::Async<void> checkSecretPrompt();
  void clearSecretPrompt();
  void deliverSecretPrompt(std::optional<domain::SecretPrompt> prompt);

  std::shared_ptr<TerminalElementStream> subscribeOnStrand(std::optional<std::uint64_t> after,
                                                           std::shared_ptr<contracts::DeliveryPacing> pacing,
                                                           bool receivesLinks, bool withHistory);
  concurrency::Async<void> unsubscribeOnStrand(qv::Uuid id);
  concurrency::Async<std::optional<domain::TerminalOutputChunk>> keyframeOnStrand(std::optional<std::int64_t> catchUpBytes);
  concurrency::Async<std::optional<OpeningFrame>> openingFrameOnStrand();
  Bytes recentOutputOnStrand(std::int64_t maxBytes) const;

  const domain::TerminalSessionID id_;
  const domain::WorkspaceID workspace_;
  const std::string workspaceName_;
  const qv::Timestamp createdAt_;
  const platform::posix::UniqueFd descriptor_;
  const pid_t processID_;
  // The shell itself; differs from processID_ when the sandbox tool is the shell's parent.
  const pid_t shellProcessID_;
  const std::int64_t outputQueueDepth_;
  const std::int64_t readBufferBytes_;
  const ClockReading now_;
  const bool isSandboxed_;
  const domain::ShellFamily shellFamily_;
  const std::optional<std::string> linkToken_;

  domain::TerminalSessionState state_ = domain::TerminalSessionStateCase::running{};
  domain::TerminalSize size_;
  qv::Timestamp lastActivity_;
  std::optional<qv::Timestamp> lastOutput_;
  std::optional<std::int32_t> lastCommandExitCode_;
  std::optional<std::pair<pid_t, std::vector<std::string>>> lastForeground_;
  TypedInput typed_;
  ScrollbackBuffer buffer_;
  std::uint64_t nextSequence_ = 1;
  OSCScanner oscScanner_;
  PrivateModeScanner modes_;
  SubmissionLedger submissions_;
  std::map<std::string, domain::CommandMark> marks_;
  MarkObserver markObserver_;
  std::unordered_map<qv::Uuid, std::shared_ptr<OutputSubscription>> subscribers_;
  std::unordered_set<qv::Uuid> linkReceivers_;
  LinkFallback linkFallback_;
  std::optional<std::pair<domain::Url, std::chrono::steady_clock::time_point>> lastLinkRequest_;
  ScreenMirror mirror_;
  std::optional<domain::SecretPrompt> reportedSecretPrompt_;
  std::optional<std::string> reportedTitle_;
  std::shared_ptr<concurrency::TaskHandle> secretPromptDelivery_;
  bool settling_ = false;
  std::optional<std::chrono::steady_clock::time_point> settleDeadline_;
  std::unique_ptr<childprocess::DescriptorReader> reader_;
  std::shared_ptr<ExitWatch> exitWatch_;
  bool outputEnded_ = false;
  std::shared_ptr<childprocess::ProcessLifetime> lifetime_ = std::make_shared<childprocess::ProcessLifetime>();
  std::deque<InputItem> pendingInput_;
  bool isWriting_ = false;
  std::vector<concurrency::Waiter<void>> writtenWaiters_;
  StateObserver stateObserver_;
  std::optional<HolderLink> holder_;
  std::uint64_t ceiling_ = 0;
  bool isHandedOff_ = false;
  bool isHolderLost_ = false;
  bool isReleased_ = false;
  const bool isRecovered_ = false;
  std::optional<HeldToolLink> toolLink_;
};

}  // namespace qv::terminal
