// The terminal session: construction, beginning, views, output ingest, secret prompts, link requests,
// subscriptions and keyframes, input, and control and termination.
#include "TerminalService/PTYSession.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "ChildProcess/ProcessTreeTerminator.h"
#include "Concurrency/Sleep.h"
#include "TerminalService/BacklogReplay.h"
#include "TerminalService/ForegroundProcess.h"
#include "TerminalService/SecretPromptDetector.h"
#include "TerminalService/TerminalLinkShim.h"
#include "TerminalService/TypedEcho.h"
#include "core/Error.h"
#include "platform/posix/PseudoTerminalCalls.h"
#include "platform/posix/SystemCalls.h"
#include "core/Text.h"
#include "core/Variant.h"
#include "domain/CommandMarker.h"

namespace qv::terminal {

using concurrency::Async;
using domain::TerminalError;
namespace State = domain::TerminalSessionStateCase;
namespace ErrorCase = domain::TerminalErrorCase;
namespace ElementCase = domain::TerminalStreamElementCase;

namespace {

constexpr std::int64_t spillPendingLimit = 8388608;
constexpr std::chrono::milliseconds writeBackOff{2};
constexpr int secretWriteAttempts = 20;

std::unique_ptr<ScrollbackSpill> makeSpill(const PTYConfiguration& configuration, const domain::TerminalSessionID& id) {
  if (!configuration.spillDirectory) return nullptr;
  return std::make_unique<ScrollbackSpill>(*configuration.spillDirectory, id.rawValue.text(), spillPendingLimit);
}

std::uint16_t clampSide(std::int64_t side) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(side, 0, 65535));
}

// The exit status of a wait status: the code of a normal exit, 128 plus the signal of a death by signal.
std::int32_t exitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

struct PTYSession::ExitWatch {
  explicit ExitWatch(const concurrency::Executor& executor) : pidfd(executor) {}
  asio::posix::stream_descriptor pidfd;
};

TerminalElementStream::TerminalElementStream(std::shared_ptr<OutputSubscription> subscription,
                                             std::weak_ptr<PTYSession> session, qv::Uuid id, bool backlogOnly)
    : subscription_(std::move(subscription)), session_(std::move(session)), id_(id), backlogOnly_(backlogOnly) {}

Async<std::optional<domain::TerminalStreamElement>> TerminalElementStream::next(concurrency::CancelToken cancel) {
  if (ended_) co_return std::nullopt;
  // g++ 12 miscompiles co_await in the branches of a conditional expression.
  std::optional<domain::TerminalStreamElement> element;
  if (backlogOnly_) {
    element = co_await subscription_->readBacklog();
  } else {
    element = co_await subscription_->next(cancel);
  }
  if (!element) {
    ended_ = true;
    if (auto session = session_.lock()) co_await session->unsubscribe(id_);
  }
  co_return element;
}

std::expected<std::shared_ptr<PTYSession>, TerminalError> PTYSession::start(
    const concurrency::Executor& executor, domain::TerminalSessionID id, domain::WorkspaceID workspace,
    std::string workspaceName, const PTYConfiguration& configuration, ClockReading now) {
  auto spawned = QV_TRY(spawnShell(configuration));
  return concurrency::makeActor<PTYSession>(executor, id, workspace, std::move(workspaceName), configuration, std::move(spawned),
                                            std::move(now));
}

PTYSession::PTYSession(concurrency::Badge<PTYSession> badge, const concurrency::Executor& executor, domain::TerminalSessionID id,
                       domain::WorkspaceID workspace, std::string workspaceName, const PTYConfiguration& configuration,
                       SpawnedShell shell, ClockReading now)
    : PTYSession(badge, executor, id, workspace, std::move(workspaceName), configuration, std::move(shell), std::nullopt,
                 std::nullopt, std::move(now)) {}

PTYSession::PTYSession(concurrency::Badge<PTYSession>, const concurrency::Executor& executor, domain::TerminalSessionID id,
                       domain::WorkspaceID workspace, std::string workspaceName, const PTYConfiguration& configuration,
                       SpawnedShell shell, std::optional<HolderLink> holder, std::optional<Restored> restored, ClockReading now)
    : Actor(executor),
      id_(id),
      workspace_(workspace),
      workspaceName_(std::move(workspaceName)),
      createdAt_(restored ? restored->createdAt : now()),
      descriptor_(std::move(shell.descriptor)),
      processID_(shell.processID),
      shellProcessID_(shell.shellProcessID > 0 ? shell.shellProcessID : shell.processID),
      outputQueueDepth_(configuration.outputQueueDepth),
      readBufferBytes_(configuration.readBufferBytes),
      now_(std::move(now)),
      isSandboxed_(configuration.isSandboxed),
      shellFamily_(configuration.shellFamily),
      linkToken_(configuration.linkToken),
      size_(configuration.size),
      lastActivity_(now_()),
      buffer_(configuration.scrollbackBytes, configuration.scrollbackMemoryBytes, makeSpill(configuration, id)),
      mirror_(configuration.size),
      holder_(std::move(holder)),
      isRecovered_(restored.has_value()) {
  if (restored) {
    std::uint64_t next = restored->nextSequence;
    if (!restored->chunks.empty()) next = std::max(next, restored->chunks.back().sequence + 1);
    nextSequence_ = std::max<std::uint64_t>(next, 1);
    if (restored->modes) modes_.scan(restored->modes->span());
    for (auto& chunk : restored->chunks) {
      modes_.scan(chunk.bytes.span());
      buffer_.append(chunk.sequence, std::move(chunk.bytes));
    }
    if (restored->dropped) buffer_.markDropped();
    reportedTitle_ = std::move(restored->reportedTitle);
    toolLink_ = restored->tool;
  }
  if (holder_) {
    ceiling_ = nextSequence_ + reservationStep;
    holder_->reserve(ceiling_);
  }
}

PTYSession::~PTYSession() {
  if (reader_) reader_->stop();
  if (exitWatch_) {
    std::error_code ignored;
    exitWatch_->pidfd.cancel(ignored);
  }
}

bool PTYSession::isRunning() const {
  return std::holds_alternative<State::running>(state_);
}

std::optional<TerminalError> PTYSession::endedError() const {
  if (const auto* exited = qv::as<State::exited>(state_)) return ErrorCase::sessionEnded{exited->status};
  if (qv::as<State::terminated>(state_)) return ErrorCase::sessionEnded{std::nullopt};
  return std::nullopt;
}

std::string PTYSession::titleNow() const {
  return reportedTitle_.value_or(workspaceName_);
}

// MARK: Beginning

Async<void> PTYSession::beginOnStrand(StateObserver observer) {
  if (reader_) co_return;
  stateObserver_ = std::move(observer);
  std::weak_ptr<PTYSession> weak = weak_from_this();
  // Plain lambdas that hand their captures to coroutines as arguments: the reader may let go of them
  // while a delivery is still running.
  auto onChunk = [weak](Bytes chunk) { return deliverChunk(weak, std::move(chunk)); };
  auto onEnd = [weak] { return deliverEnd(weak); };
  // The reader reads a descriptor of its own and closes it when it stops; the session keeps the master
  // for its terminal queries.
  auto readable = platform::posix::duplicate(descriptor_.get());
  reader_ = std::make_unique<childprocess::DescriptorReader>(std::move(readable).value_or(platform::posix::UniqueFd()),
                                                             readBufferBytes_,
                                                             asio::make_strand(generalExecutor()),
                                                             std::move(onChunk), std::move(onEnd));
  if (holder_) {
    // The holder is the shell's parent: it reports the exit.
    reader_->resume();
    co_return;
  }
  exitWatch_ = std::make_shared<ExitWatch>(generalExecutor());
  auto reap = [weak, lifetime = lifetime_, processID = processID_, executor = generalExecutor()] {
    int status = 0;
    bool failed = false;
    lifetime->markReaped([&] {
      auto reaped = platform::posix::waitpid(processID);
      if (reaped) {
        status = *reaped;
      } else {
        failed = true;
      }
    });
    const std::int32_t code = failed ? -1 : exitStatus(status);
    if (auto self = weak.lock()) {
      asio::co_spawn(executor, self->onStrand(&PTYSession::recordExitOnStrand, code), asio::detached);
    }
  };
  auto pidfd = platform::posix::pidfdOpen(processID_);
  if (pidfd) {
    exitWatch_->pidfd.assign(pidfd->release());
    watchExit(exitWatch_, std::move(reap));
  } else {
    std::thread(reap).detach();
  }
  reader_->resume();
}

void PTYSession::watchExit(std::shared_ptr<ExitWatch> watch, std::function<void()> reap) {
  auto& pidfd = watch->pidfd;
  pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                   [watch, reap = std::move(reap)](std::error_code error) mutable {
                     // A session that lets go of its watch (shut down, destroyed) still owes the shell its
                     // reap: the watch goes on without it. Any other failure waits on a thread of its own.
                     if (error == asio::error::operation_aborted && watch->pidfd.is_open()) {
                       watchExit(std::move(watch), std::move(reap));
                     } else if (error) {
                       std::thread(std::move(reap)).detach();
                     } else {
                       reap();
                     }
                   });
}

Async<void> PTYSession::deliverChunk(std::weak_ptr<PTYSession> weak, Bytes chunk) {
  if (auto self = weak.lock()) co_await self->onStrand(&PTYSession::ingest, std::move(chunk));
}

Async<void> PTYSession::deliverEnd(std::weak_ptr<PTYSession> weak) {
  if (auto self = weak.lock()) co_await self->onStrand(&PTYSession::outputEnded);
}

// MARK: Views

domain::TerminalSession PTYSession::snapshotOnStrand() {
  return domain::TerminalSession{id_,
                                 workspace_,
                                 titleNow(),
                                 size_,
                                 state_,
                                 createdAt_,
                                 lastActivity_,
                                 isSandboxed_,
                                 shellFamily_,
                                 hasForegroundWorkOnStrand(),
                                 lastOutput_,
                                 lastCommandExitCode_,
                                 reportedSecretPrompt_};
}

bool PTYSession::isProcessAliveOnStrand() const {
  return isRunning() && !lifetime_->isReaped();
}

std::optional<pid_t> PTYSession::foregroundGroupOnStrand() const {
  const auto group = platform::posix::foregroundProcessGroup(descriptor_.get());
  if (!group || *group <= 0 || *group == shellProcessID_) return std::nullopt;
  return *group;
}

bool PTYSession::hasForegroundWorkOnStrand() const {
  return foregroundGroupOnStrand().has_value();
}

std::optional<std::vector<std::string>> PTYSession::foregroundCommandOnStrand() {
  const auto group = foregroundGroupOnStrand();
  if (!group) {
    lastForeground_.reset();
    return std::nullopt;
  }
  auto command = ForegroundProcess::command(*group);
  if (!command.empty()) {
    lastForeground_ = std::pair(*group, command);
    return command;
  }
  if (lastForeground_ && lastForeground_->first == *group) return lastForeground_->second;
  return std::nullopt;
}

std::vector<domain::CommandMark> PTYSession::commandMarksOnStrand() const {
  std::vector<domain::CommandMark> marks;
  for (const auto& [id, mark] : marks_) marks.push_back(mark);
  std::ranges::stable_sort(marks, {}, &domain::CommandMark::startedAt);
  return marks;
}

// MARK: Output ingest

Async<void> PTYSession::ingest(Bytes bytes) {
  lastOutput_ = now();
  const std::uint64_t sequence = nextSequence_++;
  buffer_.append(sequence, bytes);
  if (holder_ && nextSequence_ + reservationMargin >= ceiling_) {
    ceiling_ = nextSequence_ + reservationStep;
    holder_->reserve(ceiling_);
  }
  const auto restoreBefore = modes_.restoreState();

  std::optional<std::string> title;
  std::vector<domain::Url> links;
  std::vector<std::pair<domain::CommandMark, std::int32_t>> completed;
  oscScanner_.scan(bytes, [&](std::string_view payload) {
    if (auto found = terminalTitle(payload)) {
      title = std::move(found);
      return;
    }
    if (linkToken_) {
      if (auto url = TerminalLinkShim::linkRequest(payload, *linkToken_)) {
        links.push_back(std::move(*url));
        return;
      }
    }
    if (auto mark = domain::CommandMarker::parse(payload)) {
      auto found = marks_.find(mark->first);
      if (found != marks_.end()) {
        completed.emplace_back(found->second, mark->second);
        marks_.erase(found);
      }
    }
  });
  modes_.scan(bytes);

  bool noted = false;
  if (title && title != reportedTitle_) {
    reportedTitle_ = std::move(title);
    noteToHolder();
    noted = true;
    co_await notifyState();
  }
  if (!noted && holder_ && modes_.restoreState() != restoreBefore) noteToHolder();
  for (auto& [mark, code] : completed) {
    lastCommandExitCode_ = code;
    if (markObserver_) {
      auto observer = markObserver_;
      co_await observer(id_, mark, code);
    }
  }
  const Element element = ElementCase::output{domain::TerminalOutputChunk{id_, sequence, std::move(bytes), false, false}};
  co_await broadcastOnStrand(element);
  for (auto& link : links) co_await handleLinkRequest(std::move(link));
  scheduleSecretPromptCheck();
  if (auto* spill = buffer_.spill(); spill && spill->isCongested()) co_await spill->drained();
}

Async<void> PTYSession::broadcastOnStrand(Element element) {
  const auto walk = subscribers_;
  for (const auto& [subscriber, subscription] : walk) {
    const bool accepted = co_await subscription->deliver(element);
    if (accepted) continue;
    auto found = subscribers_.find(subscriber);
    if (found != subscribers_.end() && found->second == subscription) {
      subscribers_.erase(found);
      linkReceivers_.erase(subscriber);
    }
    co_await subscription->finish();
  }
}

Async<void> PTYSession::notifyState() {
  if (!stateObserver_) co_return;
  auto observer = stateObserver_;
  co_await observer(id_, state_);
}

// MARK: Link requests

Async<void> PTYSession::handleLinkRequest(domain::Url address) {
  const auto instant = std::chrono::steady_clock::now();
  if (lastLinkRequest_ && lastLinkRequest_->first == address && instant - lastLinkRequest_->second < linkRepeatWindow) {
    co_return;
  }
  lastLinkRequest_ = std::pair(address, instant);
  std::vector<std::pair<qv::Uuid, std::shared_ptr<OutputSubscription>>> receivers;
  for (const auto& [subscriber, subscription] : subscribers_) {
    if (linkReceivers_.contains(subscriber)) receivers.emplace_back(subscriber, subscription);
  }
  bool taken = false;
  for (const auto& [subscriber, subscription] : receivers) {
    Element element = ElementCase::linkRequest{address};
    if (co_await subscription->deliver(std::move(element))) {
      taken = true;
      continue;
    }
    auto found = subscribers_.find(subscriber);
    if (found != subscribers_.end() && found->second == subscription) subscribers_.erase(found);
    linkReceivers_.erase(subscriber);
    co_await subscription->finish();
  }
  if (!taken && linkFallback_) {
    auto fallback = linkFallback_;
    co_await fallback(std::move(address));
  }
}

// MARK: Secret prompts

void PTYSession::scheduleSecretPromptCheck() {
  if (!isRunning()) return;
  settleDeadline_ = std::chrono::steady_clock::now() + SecretPromptDetector::settleDelay;
  if (settling_) return;
  settling_ = true;
  std::weak_ptr<PTYSession> weak = weak_from_this();
  auto settle = [weak](concurrency::CancelToken) -> Async<void> {
    // Sleeps until the output has been quiet for the settle time, holding the session only between naps.
    for (;;) {
      std::optional<std::chrono::steady_clock::time_point> deadline;
      {
        auto self = weak.lock();
        if (!self || !self->settling_) co_return;
        deadline = self->settleDeadline_;
      }
      const auto now = std::chrono::steady_clock::now();
      if (!deadline || now >= *deadline) break;
      co_await concurrency::sleepFor(*deadline - now, {});
    }
    auto self = weak.lock();
    if (!self || !self->settling_) co_return;
    self->settleDeadline_.reset();
    self->settling_ = false;
    co_await self->checkSecretPrompt();
  };
  concurrency::spawn(strand(), std::move(settle));
}

Async<void> PTYSession::checkSecretPrompt() {
  if (!isRunning()) co_return;
  const auto secretInput = SecretPromptDetector::isSecretInput(descriptor_.get());
  if (!secretInput) co_return;
  std::optional<domain::SecretPrompt> next;
  if (*secretInput && !modes_.isAlternateScreen) {
    // A terminal reading a secret with no readable line still gets a prompt, so the secret is typed
    // through the wiped path and never echoed.
    const Bytes tail = recentOutputOnStrand(static_cast<std::int64_t>(SecretPromptDetector::tailBytes));
    next = domain::SecretPrompt{SecretPromptDetector::hint(tail).value_or("")};
  }
  if (next == reportedSecretPrompt_) co_return;
  reportedSecretPrompt_ = next;
  deliverSecretPrompt(next);
  co_await notifyState();
}

void PTYSession::clearSecretPrompt() {
  settling_ = false;
  settleDeadline_.reset();
  if (!reportedSecretPrompt_) return;
  reportedSecretPrompt_.reset();
  deliverSecretPrompt(std::nullopt);
}

void PTYSession::deliverSecretPrompt(std::optional<domain::SecretPrompt> prompt) {
  auto previous = secretPromptDelivery_;
  std::weak_ptr<PTYSession> weak = weak_from_this();
  auto deliver = [weak, previous, prompt = std::move(prompt)](concurrency::CancelToken) -> Async<void> {
    if (previous) co_await previous->join();
    auto self = weak.lock();
    if (!self) co_return;
    Element element = ElementCase::secretPrompt{prompt};
    co_await self->broadcastOnStrand(std::move(element));
  };
  secretPromptDelivery_ = std::make_shared<concurrency::TaskHandle>(concurrency::spawn(strand(), std::move(deliver)));
}

// MARK: Subscriptions and keyframes

std::shared_ptr<TerminalElementStream> PTYSession::subscribeOnStrand(std::optional<std::uint64_t> after,
                                                                     std::shared_ptr<contracts::DeliveryPacing> pacing,
                                                                     bool receivesLinks, bool withHistory) {
  const qv::Uuid subscriber = qv::Uuid::random();
  if (receivesLinks) linkReceivers_.insert(subscriber);
  BacklogReplay replay = BacklogReplay::make(id_, buffer_, after, reportedSecretPrompt_);
  std::weak_ptr<PTYSession> weak = weak_from_this();
  auto keyframeOnly = [weak](std::optional<std::int64_t> catchUp) -> Async<std::optional<OpeningFrame>> {
    auto self = weak.lock();
    if (!self) co_return std::nullopt;
    auto frame = co_await self->keyframe(catchUp);
    if (!frame) co_return std::nullopt;
    co_return OpeningFrame{std::move(*frame), {}};
  };
  auto withHistoryFrame = [weak]() -> Async<std::optional<OpeningFrame>> {
    auto self = weak.lock();
    if (!self) co_return std::nullopt;
    auto frame = co_await self->openingFrame();
    co_return frame;
  };
  OutputSubscription::OpeningProducer opening;
  if (pacing) {
    const std::int64_t backlogBytes = ScrollbackBuffer::byteCount(replay.spilled, replay.memory);
    if (!after && modes_.isAlternateScreen) {
      opening = [keyframeOnly] { return keyframeOnly(backlogWindow); };
    } else if (!after && withHistory) {
      opening = withHistoryFrame;
    } else if (after && backlogBytes > largeBacklog) {
      if (withHistory) {
        opening = withHistoryFrame;
      } else {
        opening = [keyframeOnly] { return keyframeOnly(std::nullopt); };
      }
    }
  }
  OutputSubscription::KeyframeProducer keyframe = [weak]() -> Async<std::optional<domain::TerminalOutputChunk>> {
    auto self = weak.lock();
    if (!self) co_return std::nullopt;
    auto frame = co_await self->keyframe(std::nullopt);
    co_return frame;
  };
  auto subscription = concurrency::makeActor<OutputSubscription>(generalExecutor(), std::move(replay), outputQueueDepth_,
                                                                 std::move(pacing), std::move(keyframe), std::move(opening));
  subscribers_.emplace(subscriber, subscription);
  const bool ended = outputEnded_ && !isRunning();
  return std::make_shared<TerminalElementStream>(std::move(subscription), weak, subscriber, ended);
}

Async<void> PTYSession::unsubscribeOnStrand(qv::Uuid subscriber) {
  linkReceivers_.erase(subscriber);
  auto found = subscribers_.find(subscriber);
  if (found == subscribers_.end()) co_return;
  auto subscription = std::move(found->second);
  subscribers_.erase(found);
  co_await subscription->finish();
}

Async<std::optional<domain::TerminalOutputChunk>> PTYSession::keyframeOnStrand(std::optional<std::int64_t> catchUpBytes) {
  const auto fed = co_await mirror_.prepare(size_);
  std::vector<ScrollbackBuffer::Chunk> chunks;
  bool reset = false;
  if (!catchUpBytes || fed) {
    std::tie(chunks, reset) = unfedChunks(fed);
  } else {
    chunks = buffer_.memoryReplay(std::nullopt, *catchUpBytes).chunks;
  }
  auto rendered = co_await mirror_.render(std::move(chunks), reset, modes_);
  if (!rendered) co_return std::nullopt;
  co_return domain::TerminalOutputChunk{id_, rendered->sequence, std::move(rendered->keyframe), true, false};
}

std::pair<std::vector<ScrollbackBuffer::Chunk>, bool> PTYSession::unfedChunks(std::optional<std::uint64_t> fed) const {
  if (!fed) return {buffer_.chunks(), false};
  auto newer = buffer_.memoryReplay(*fed, std::nullopt);
  if (newer.truncated) return {buffer_.chunks(), true};
  return {std::move(newer.chunks), false};
}

Async<std::vector<std::string>> PTYSession::screenLinesOnStrand() {
  const auto fed = co_await mirror_.prepare(size_);
  auto [chunks, reset] = unfedChunks(fed);
  auto rows = co_await mirror_.lines(std::move(chunks), reset);
  co_return rows ? std::move(*rows) : std::vector<std::string>{};
}

Async<void> PTYSession::untilShownOnStrand(std::string shown, std::size_t before) {
  const auto deadline = std::chrono::steady_clock::now() + echoWait;
  while (isRunning() && std::chrono::steady_clock::now() < deadline) {
    co_await concurrency::sleepFor(echoPoll, {});
    if (typedCount(co_await screenLinesOnStrand(), shown) > before) co_return;
  }
}

Async<std::optional<OpeningFrame>> PTYSession::openingFrameOnStrand() {
  auto frame = co_await keyframeOnStrand(backlogWindow);
  if (!frame) co_return std::nullopt;
  const auto recent = buffer_.memoryReplay(std::nullopt, backlogWindow);
  std::vector<ScrollbackBuffer::Chunk> pieces;
  for (const auto& chunk : recent.chunks) {
    if (chunk.sequence <= frame->sequence) pieces.push_back(chunk);
  }
  auto history = openingHistoryChunks(pieces, id_, recent.truncated);
  if (!history.empty()) history.push_back(domain::TerminalOutputChunk{id_, frame->sequence, {}, false, false});
  co_return OpeningFrame{std::move(*frame), std::move(history)};
}

Bytes PTYSession::recentOutputOnStrand(std::int64_t maxBytes) const {
  Bytes joined;
  joined.data.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, maxBytes)));
  for (const auto& chunk : buffer_.memoryReplay(std::nullopt, maxBytes).chunks) {
    joined.data.insert(joined.data.end(), chunk.bytes.begin(), chunk.bytes.end());
  }
  if (static_cast<std::int64_t>(joined.size()) > maxBytes) {
    joined.data.erase(joined.data.begin(), joined.data.end() - std::max<std::int64_t>(0, maxBytes));
  }
  return joined;
}

// MARK: Input

std::expected<void, TerminalError> PTYSession::writeOnStrand(Bytes bytes) {
  if (auto ended = endedError()) return std::unexpected(*ended);
  if (bytes.empty()) return {};
  lastActivity_ = now();
  if (carriesSignalCharacter(bytes)) discardQueuedOutput();
  enqueue(InputBytes{std::move(bytes), std::nullopt, {}});
  return {};
}

std::expected<void, TerminalError> PTYSession::checkForeground(std::optional<pid_t> group) const {
  if (group && foregroundGroupOnStrand() != *group) return std::unexpected(ErrorCase::sessionEnded{std::nullopt});
  return {};
}

std::expected<void, TerminalError> PTYSession::writeToOnStrand(pid_t group, Bytes bytes) {
  if (auto ended = endedError()) return std::unexpected(*ended);
  if (auto held = checkForeground(group); !held) return held;
  if (bytes.empty()) return {};
  lastActivity_ = now();
  if (carriesSignalCharacter(bytes)) discardQueuedOutput();
  enqueue(InputBytes{std::move(bytes), group, {}});
  return {};
}

bool PTYSession::carriesSignalCharacter(std::span<const std::uint8_t> bytes) const {
  if (subscribers_.empty()) return false;
  const auto read = platform::posix::terminalAttributes(descriptor_.get());
  if (!read) return false;
  const termios& attributes = *read;
  if ((attributes.c_lflag & ISIG) == 0 || (attributes.c_lflag & NOFLSH) != 0) return false;
  for (const int slot : {VINTR, VQUIT, VSUSP}) {
    const cc_t character = attributes.c_cc[slot];
    if (character == _POSIX_VDISABLE) continue;
    if (std::ranges::find(bytes, character) != bytes.end()) return true;
  }
  return false;
}

void PTYSession::discardQueuedOutput() {
  if (nextSequence_ < 2) return;
  const std::uint64_t through = nextSequence_ - 1;
  for (const auto& [subscriber, subscription] : subscribers_) {
    asio::co_spawn(generalExecutor(), subscription->discardQueued(through), asio::detached);
  }
}

void PTYSession::enqueue(InputItem item) {
  if (const auto* bytes = std::get_if<InputBytes>(&item)) typed_.record(bytes->bytes, now());
  pendingInput_.push_back(std::move(item));
  if (isWriting_) return;
  isWriting_ = true;
  auto drain = [self = shared_from_this()](concurrency::CancelToken) -> Async<void> { co_await self->drainInput(); };
  concurrency::spawn(strand(), std::move(drain));
}

Async<void> PTYSession::drainInput() {
  while (!pendingInput_.empty()) {
    InputItem item = std::move(pendingInput_.front());
    pendingInput_.pop_front();
    if (const auto* pause = std::get_if<InputPause>(&item)) {
      co_await concurrency::sleepFor(pause->duration, {});
      continue;
    }
    const auto& input = std::get<InputBytes>(item);
    // What the screen showed before the write, so that an earlier copy of the same text does not count.
    const std::size_t shownBefore = input.shown.empty() ? 0 : typedCount(co_await screenLinesOnStrand(), input.shown);
    if (!checkForeground(input.foreground)) continue;
    const Bytes& bytes = input.bytes;
    std::size_t written = 0;
    while (written < bytes.size()) {
      const auto count = platform::posix::write(descriptor_.get(), std::span(bytes.begin() + written, bytes.end()));
      if (count && *count > 0) {
        written += *count;
        continue;
      }
      if (!count && count.error().code == EAGAIN) {
        co_await concurrency::sleepFor(writeBackOff, {});
        continue;
      }
      pendingInput_.clear();
      break;
    }
    if (written == bytes.size() && !input.shown.empty()) co_await untilShownOnStrand(input.shown, shownBefore);
  }
  isWriting_ = false;
  for (auto& waiter : std::exchange(writtenWaiters_, {})) waiter.resume();
}

Async<std::expected<void, TerminalError>> PTYSession::enterSecretOnStrand(std::shared_ptr<qv::SecretBytes> secret) {
  if (auto ended = endedError()) co_return std::unexpected(*ended);
  if (!reportedSecretPrompt_) co_return std::unexpected(ErrorCase::secretNotExpected{});
  // Reports lag the terminal by the settle time: a program that turned echo back on meanwhile would
  // echo the secret, run it and keep it in its history.
  const auto secretInput = SecretPromptDetector::isSecretInput(descriptor_.get());
  if (secretInput != true || modes_.isAlternateScreen) co_return std::unexpected(ErrorCase::secretNotExpected{});
  lastActivity_ = now();
  std::vector<std::uint8_t> buffer(secret->reveal().begin(), secret->reveal().end());
  secret->wipe();
  buffer.push_back(0x0A);
  std::expected<void, TerminalError> result;
  std::size_t written = 0;
  int waits = 0;
  while (written < buffer.size()) {
    const auto count = platform::posix::write(descriptor_.get(), std::span(buffer).subspan(written));
    if (count && *count > 0) {
      written += *count;
      continue;
    }
    const int failure = count ? EIO : count.error().code;
    if (failure == EAGAIN) {
      if (++waits > secretWriteAttempts) {
        result = std::unexpected(ErrorCase::ioFailure{EAGAIN});
        break;
      }
      co_await concurrency::sleepFor(writeBackOff, {});
      continue;
    }
    result = std::unexpected(ErrorCase::ioFailure{failure});
    break;
  }
  ::explicit_bzero(buffer.data(), buffer.size());
  co_return result;
}

std::expected<SubmissionOutcome, TerminalError> PTYSession::submitOnStrand(std::string text, qv::Uuid id,
                                                                          std::optional<pid_t> group, bool afterEcho) {
  if (const auto* decided = submissions_.outcome(id)) return *decided;
  if (auto ended = endedError()) return std::unexpected(*ended);
  if (auto held = checkForeground(group); !held) return std::unexpected(held.error());
  lastActivity_ = now();
  auto [remaining, paths] = Submissions::separateAttachments(text);
  // The part typed last is the one the program is to show before the pause.
  std::string shown;
  if (afterEcho) shown = typedTail(paths.empty() ? remaining : Submissions::quotedPath(paths.back()));
  if (!remaining.empty()) {
    if (!paths.empty()) remaining.push_back(' ');
    enqueue(InputBytes{Submissions::pasteBytes(remaining, modes_.isBracketedPaste), group,
                       paths.empty() ? std::move(shown) : std::string{}});
  }
  for (std::size_t index = 0; index < paths.size(); ++index) {
    if (index > 0 || !remaining.empty()) enqueue(InputPause{std::chrono::milliseconds(300)});
    enqueue(InputBytes{Submissions::pasteBytes(Submissions::quotedPath(paths[index]), modes_.isBracketedPaste), group,
                       index + 1 == paths.size() ? std::move(shown) : std::string{}});
  }
  enqueue(InputPause{paths.empty() ? std::chrono::milliseconds(150) : std::chrono::milliseconds(500)});
  enqueue(InputBytes{Bytes{0x0D}, group, {}});
  submissions_.record(SubmissionOutcome::delivered, id);
  return SubmissionOutcome::delivered;
}

Async<std::expected<void, TerminalError>> PTYSession::typeLineToOnStrand(pid_t group, Bytes bytes, std::string shown,
                                                                         std::chrono::milliseconds pause) {
  if (auto ended = endedError()) co_return std::unexpected(*ended);
  if (auto held = checkForeground(group); !held) co_return held;
  lastActivity_ = now();
  if (!bytes.empty()) enqueue(InputBytes{std::move(bytes), group, std::move(shown)});
  enqueue(InputPause{pause});
  enqueue(InputBytes{Bytes{0x0D}, group, {}});
  co_await inputWrittenOnStrand();
  co_return std::expected<void, TerminalError>();
}

Async<void> PTYSession::inputWrittenOnStrand() {
  if (!isWriting_) co_return;
  const auto executor = co_await asio::this_coro::executor;
  auto park = [this](concurrency::Waiter<void> waiter) { writtenWaiters_.push_back(std::move(waiter)); };
  co_await concurrency::suspend<void>(executor, std::move(park));
}

SubmissionOutcome PTYSession::withdrawOnStrand(qv::Uuid id) {
  if (const auto* decided = submissions_.outcome(id)) return *decided;
  submissions_.record(SubmissionOutcome::withdrawn, id);
  return SubmissionOutcome::withdrawn;
}

std::expected<domain::CommandMark, TerminalError> PTYSession::runMarkedOnStrand(std::string command) {
  if (auto ended = endedError()) return std::unexpected(*ended);
  if (marks_.size() >= markLimit) return std::unexpected(ErrorCase::tooManyMarks{static_cast<std::int64_t>(markLimit)});
  const domain::CommandMarkID id = domain::makeCommandMarkID();
  auto line = domain::CommandMarker::markedCommand(command, id.rawValue, shellFamily_);
  if (!line) return std::unexpected(ErrorCase::markingUnavailable{});
  domain::CommandMark mark{id, command, now()};
  marks_.emplace(id.rawValue, mark);
  if (auto written = writeOnStrand(Bytes::fromText(*line)); !written) {
    marks_.erase(id.rawValue);
    return std::unexpected(written.error());
  }
  return mark;
}

// MARK: Control and termination

std::expected<void, TerminalError> PTYSession::resizeOnStrand(domain::TerminalSize size) {
  if (auto ended = endedError()) return std::unexpected(*ended);
  if (size == size_) return {};
  winsize window{clampSide(size.rows), clampSide(size.columns), 0, 0};
  if (auto set = platform::posix::setWindowSize(descriptor_.get(), window); !set) {
    return std::unexpected(ErrorCase::ioFailure{set.error().code});
  }
  size_ = size;
  return {};
}

std::expected<void, TerminalError> PTYSession::signalOnStrand(domain::TerminalSignal signal) {
  if (auto ended = endedError()) return std::unexpected(*ended);
  if (signal == domain::TerminalSignal::interrupt) {
    const auto attributes = platform::posix::terminalAttributes(descriptor_.get());
    if (attributes && (attributes->c_lflag & ISIG) == 0) {
      lastActivity_ = now();
      enqueue(InputBytes{Bytes{0x03}, std::nullopt, {}});
      return {};
    }
  }
  const auto foreground = platform::posix::foregroundProcessGroup(descriptor_.get());
  const pid_t group = foreground && *foreground > 0 ? *foreground : processID_;
  lastActivity_ = now();
  int number = SIGINT;
  switch (signal) {
    case domain::TerminalSignal::interrupt:
      discardQueuedOutput();
      number = SIGINT;
      break;
    case domain::TerminalSignal::quit: number = SIGQUIT; break;
    case domain::TerminalSignal::suspend: number = SIGTSTP; break;
    case domain::TerminalSignal::terminate: number = SIGTERM; break;
    case domain::TerminalSignal::kill: number = SIGKILL; break;
  }
  platform::posix::Result<void> sent;
  if (group == processID_) {
    // The shell's own group is its id: once the shell is reaped, that id may be another process's.
    lifetime_->unlessReaped([&] { sent = platform::posix::killpg(group, number); });
  } else {
    sent = platform::posix::killpg(group, number);
  }
  if (!sent) return std::unexpected(ErrorCase::ioFailure{sent.error().code});
  return {};
}

bool PTYSession::kill(int signal) {
  return lifetime_->unlessReaped([&] { (void)platform::posix::killpg(processID_, signal); });
}

Async<void> PTYSession::terminateOnStrand(domain::TerminationReason reason) {
  if (!isRunning()) co_return;
  state_ = State::terminated{reason};
  const pid_t foreground = platform::posix::foregroundProcessGroup(descriptor_.get()).value_or(-1);
  kill(SIGHUP);
  if (foreground > 0 && foreground != processID_) (void)platform::posix::killpg(foreground, SIGHUP);
  co_await concurrency::sleepFor(hangUpGrace, {});
  kill(SIGKILL);
  childprocess::SessionProcesses::signalGroups(processID_, SIGKILL, childprocess::SessionProcesses::systemTable());
  co_await shutDownOnStrand();
  co_await notifyState();
}

Async<void> PTYSession::closeOnStrand() {
  if (isRunning()) {
    co_await terminateOnStrand(domain::TerminationReason::agentShutdown);
  } else {
    co_await shutDownOnStrand();
  }
}

Async<void> PTYSession::shutDownOnStrand() {
  if (holder_ && !isHandedOff_ && !isReleased_) {
    isReleased_ = true;
    holder_->release();
  }
  if (reader_) {
    reader_->stop();
    reader_.reset();
  }
  if (exitWatch_) {
    std::error_code ignored;
    exitWatch_->pidfd.cancel(ignored);
    exitWatch_.reset();
  }
  outputEnded_ = true;
  auto finishing = std::exchange(subscribers_, {});
  linkReceivers_.clear();
  for (auto& [subscriber, subscription] : finishing) co_await subscription->finish();
}

Async<void> PTYSession::recordExitOnStrand(std::int32_t status) {
  exitWatch_.reset();
  if (!isRunning()) co_return;
  state_ = State::exited{status};
  marks_.clear();
  clearSecretPrompt();
  co_await notifyState();
  co_await finishSubscribers();
}

Async<void> PTYSession::outputEnded() {
  if (outputEnded_) co_return;
  outputEnded_ = true;
  // With its holder gone no exit report can come: the end of output is the end of the session.
  co_await endIfHolderLostOnStrand();
  co_await finishSubscribers();
}

Async<void> PTYSession::finishSubscribers() {
  if (!outputEnded_ || isRunning()) co_return;
  if (auto delivery = secretPromptDelivery_) co_await delivery->join();
  if (subscribers_.empty()) co_return;
  auto finishing = std::exchange(subscribers_, {});
  linkReceivers_.clear();
  for (auto& [subscriber, subscription] : finishing) co_await subscription->finish();
}

// MARK: The holder

HeldSessionMetadata PTYSession::heldMetadataNow() const {
  const Bytes restore = modes_.restoreSequence();
  return HeldSessionMetadata{workspace_.rawValue,
                             workspaceName_,
                             reportedTitle_,
                             createdAt_,
                             isSandboxed_,
                             std::string(rawValue(shellFamily_)),
                             linkToken_,
                             buffer_.limit(),
                             buffer_.memoryLimit(),
                             toolLink_,
                             qv::text::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(restore.data.data()), restore.size()))};
}

void PTYSession::noteToHolder() {
  if (holder_ && !isHandedOff_) holder_->note(encodeHeldMetadata(heldMetadataNow()));
}

Async<std::optional<HolderHandoff>> PTYSession::handOffToHolderOnStrand() {
  if (!holder_ || isHandedOff_) co_return std::nullopt;
  isHandedOff_ = true;
  // Output read from here on belongs to the holder; the chunk being delivered is ingested first.
  if (auto reader = std::move(reader_)) co_await reader->stopAfterDelivery();
  settling_ = false;
  settleDeadline_.reset();
  const bool dropped = buffer_.hasDropped() || buffer_.liveSpilledCount() > 0;
  auto finishing = std::exchange(subscribers_, {});
  linkReceivers_.clear();
  for (auto& [subscriber, subscription] : finishing) co_await subscription->finish();
  std::vector<HeldChunk> chunks;
  for (const auto& chunk : buffer_.chunks()) chunks.push_back(HeldChunk{chunk.sequence, chunk.bytes});
  co_return HolderHandoff{id_.rawValue, nextSequence_, std::move(chunks), dropped, encodeHeldMetadata(heldMetadataNow())};
}

void PTYSession::markHolderLostOnStrand() {
  if (holder_) isHolderLost_ = true;
}

Async<void> PTYSession::endIfHolderLostOnStrand() {
  if (!isHolderLost_ || !outputEnded_ || !isRunning()) co_return;
  lifetime_->markReaped([] {});
  state_ = State::terminated{domain::TerminationReason::agentShutdown};
  marks_.clear();
  clearSecretPrompt();
  co_await notifyState();
}

void PTYSession::setToolLinkOnStrand(std::optional<HeldToolLink> link) {
  if (toolLink_ == link) return;
  toolLink_ = link;
  // The holder keeps it at once: an agent killed before its orderly stop finds it at the next adoption.
  noteToHolder();
}

}  // namespace qv::terminal
