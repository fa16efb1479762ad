// The record follower's loop and its steps.
#include "AIService/records/ConversationRecordFollower.h"

#include <algorithm>

#include "Diagnostics/LogSubsystem.h"
#include "core/Text.h"
#include "core/Uuid.h"
#include "platform/logging/Logger.h"

namespace qv::ai {

using concurrency::Async;
namespace Entry = domain::TranscriptEntryCase;
namespace State = domain::AISessionStateCase;

namespace {

const platform::Logger& followerLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::ai));
  return logger;
}

// An Escape this old is no longer the one that stopped the turn being looked at.
constexpr auto escapeHorizon = std::chrono::seconds(30);

}  // namespace

std::optional<ConversationRecords::Pair> ConversationRecords::storeAndFormat(const std::string& tool) const {
  auto store = std::find_if(stores.begin(), stores.end(), [&](const auto& each) { return each && each->tool() == tool; });
  if (store == stores.end()) return std::nullopt;
  auto format = std::find_if(formats.begin(), formats.end(), [&](const auto& each) { return each && each->tool() == tool; });
  if (format == formats.end()) return std::nullopt;
  return Pair{*store, *format};
}

std::shared_ptr<ConversationRecordFollower> ConversationRecordFollower::make(const concurrency::Executor& executor,
                                                                             Setup setup) {
  return concurrency::makeActor<ConversationRecordFollower>(executor, std::move(setup));
}

ConversationRecordFollower::ConversationRecordFollower(concurrency::Badge<ConversationRecordFollower>,
                                                       const concurrency::Executor& executor, Setup setup)
    : Actor(executor),
      session_(std::move(setup.session)),
      processID_(setup.processID),
      store_(std::move(setup.store)),
      format_(std::move(setup.format)),
      inspector_(std::move(setup.inspector)),
      interval_(setup.interval),
      blocking_(std::move(setup.blocking)),
      clock_(setup.clock ? std::move(setup.clock)
                         : std::shared_ptr<const qv::Clock>(&qv::SystemClock::shared(), [](const qv::Clock*) {})),
      stopGrace_(setup.stopGrace),
      logName_(session_->logName()) {}

ConversationRecordFollower::~ConversationRecordFollower() = default;

void ConversationRecordFollower::log(const std::string& message) const {
  followerLog().notice("session %{public}s: conversation record %{public}s",
                       {platform::publicValue(logName_), platform::publicValue(message)});
}

template <class Step>
Async<std::invoke_result_t<Step&>> ConversationRecordFollower::blocking(Step step) {
  if (!blocking_) co_return step();
  auto ran = co_await blocking_->run(std::move(step));
  // The pool only refuses a job whose token was stopped, and these jobs carry none.
  co_return std::move(*ran);
}

Async<void> ConversationRecordFollower::runOnStrand(concurrency::CancelToken token) {
  while (true) {
    if (token.stop_requested()) {
      log("follow cancelled");
      watcher_.reset();
      co_return;
    }
    const bool live = domain::isLive(co_await session_->state());
    // Also once the session has ended, so that the record's last lines still arrive.
    co_await pollOnStrand();
    if (!live) {
      log("follow ended with the session");
      watcher_.reset();
      co_return;
    }
    // Until the next poll is due, lines the watch reports are read and handed on at once: the poll's
    // process lookups take far longer than reading them. A change that added no line (the record
    // replaced, removed or renamed) brings the poll forward.
    const auto due = std::chrono::steady_clock::now() + interval_;
    while (!token.stop_requested()) {
      const auto left = due - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      const bool woken = co_await wakeup_->wait(left);
      if (!woken || token.stop_requested()) break;
      const bool grew = co_await readAppended();
      if (!grew) break;
    }
  }
}

Async<bool> ConversationRecordFollower::readAppended() {
  if (!file_ || !reader_) co_return false;
  auto self = shared_from_this();
  co_await noteTypedInput();
  auto reading = [self] { return self->readRecord(); };
  auto batch = co_await blocking(std::move(reading));
  if (!batch) co_return false;
  const bool grew = batch->grew;
  co_await hand(std::move(*batch));
  co_return grew;
}

Async<void> ConversationRecordFollower::hand(Batch batch) {
  if (batch.wasPrimed && batch.begunByTool) co_await session_->toolTurnInRecord();
  co_await session_->ingestRecord(std::move(batch.entries), std::move(batch.images), batch.wasPrimed);
  if (batch.wasPrimed && batch.turnEnded) co_await session_->turnEndInRecord();
  if (!batch.wasPrimed) co_await session_->rejoinCheck(activity_ == domain::ToolActivity::idle);
}

Async<void> ConversationRecordFollower::pollOnStrand() {
  auto self = shared_from_this();
  co_await noteTypedInput();
  auto refreshing = [self] { return self->refreshConversation(); };
  const auto refreshed = co_await blocking(std::move(refreshing));
  watch();
  if (refreshed.switched) {
    if (!startedByCommand_) {
      log("switched to another conversation");
      co_await restartTurn();
    } else {
      startedByCommand_ = false;
    }
  }
  co_await session_->toolDeclared(refreshed.waiting);
  // Keys of stores that go by folder are left to the locator, which can tell when they are ambiguous.
  if (key_ && store_->precision() == KeyPrecision::exact && rememberedKey_ != key_) {
    rememberedKey_ = key_;
    co_await session_->foundConversation(*key_, directory_);
  }
  if (!file_ || !reader_) {
    co_await session_->ingestRecord({}, {}, false);
    co_return;
  }
  auto reading = [self] { return self->readRecord(); };
  auto batch = co_await blocking(std::move(reading));
  if (batch) co_await hand(std::move(*batch));
  co_await settleEscape();
}

ConversationRecordFollower::Refresh ConversationRecordFollower::refreshConversation() {
  Refresh result;
  auto process = ConversationProcess::inspect(processID_, *inspector_);
  if (!process) return result;
  result.waiting = store_->waiting(*process);
  auto key = store_->key(*process, *inspector_);
  if (!key) return result;
  key_ = *key;
  directory_ = process->directory;
  activity_ = store_->activity(*process);
  if (fileKey_ == key) {
    if (!file_) {
      if (auto record = format_->recordURL(*key, *process)) open(*record, *key);
    }
    return result;
  }
  auto record = format_->recordURL(*key, *process);
  if (!fileKey_ && !record) return result;
  const bool hadConversation = fileKey_.has_value();
  fileKey_ = *key;
  if (record) {
    open(*record, *key);
  } else {
    file_.reset();
    reader_.reset();
    isPrimed_ = false;
    rewatch_.emplace(std::nullopt);
  }
  result.switched = hadConversation;
  return result;
}

void ConversationRecordFollower::open(const std::filesystem::path& record, const std::string& key) {
  isPrimed_ = false;
  file_ = format_->makeSource(record, key);
  reader_ = format_->makeReader();
  rewatch_ = record;
}

void ConversationRecordFollower::watch() {
  if (!rewatch_) return;
  // On the follower's strand, where its events are handled too.
  watcher_.reset();
  if (*rewatch_) watcher_ = RecordWatcher::watch(strand(), **rewatch_, wakeup_);
  rewatch_.reset();
}

std::optional<ConversationRecordFollower::Batch> ConversationRecordFollower::readRecord() {
  if (!file_ || !reader_) return std::nullopt;
  auto [lines, restarted] = file_->readNewLines();
  if (restarted) reader_ = format_->makeReader();
  Batch batch;
  batch.grew = !lines.empty() && !restarted;
  batch.entries = reader_->read(lines);
  batch.wasPrimed = isPrimed_;
  batch.turnEnded = reader_->takeTurnEnded();
  batch.begunByTool = reader_->takeTurnBegunByTool();
  isPrimed_ = true;
  batch.images = reader_->takeImages();
  if (restarted) turn_ = TurnStop{};
  turn_.note(batch.entries);
  return batch;
}

Async<void> ConversationRecordFollower::noteTypedInput() {
  auto input = co_await session_->typedInput();
  if (!input) co_return;
  const std::pair counts{input->commands, input->escapes};
  if (!seenInput_) {
    // What was typed before following began is not acted upon.
    seenInput_ = counts;
    co_return;
  }
  if (input->escapes > seenInput_->second) pendingEscape_ = input->lastEscapeAt.value_or(now());
  if (input->commands > seenInput_->first && fileKey_ && !startedByCommand_ && input->lastCommand) {
    if (store_->newConversationCommands().contains(qv::text::lower(*input->lastCommand))) {
      startedByCommand_ = true;
      log("starts a new conversation by a typed command");
      seenInput_ = counts;
      co_await restartTurn();
      co_return;
    }
  }
  seenInput_ = counts;
}

Async<void> ConversationRecordFollower::restartTurn() {
  turn_ = TurnStop{};
  pendingEscape_.reset();
  co_await session_->startNewConversation();
}

Async<void> ConversationRecordFollower::settleEscape() {
  if (!pendingEscape_) co_return;
  if (format_->recordsInterruptions()) {
    pendingEscape_.reset();
    co_return;
  }
  const auto elapsed = now() - *pendingEscape_;
  if (elapsed < stopGrace_) co_return;
  pendingEscape_.reset();
  if (elapsed >= escapeHorizon) co_return;
  if (activity_ == domain::ToolActivity::busy) co_return;
  if (!turn_.prompt || turn_.isAnswered || turn_.isStopped || turn_.isCommand) co_return;
  auto notice = turn_.stop(std::nullopt, domain::EntryID(qv::Uuid::random()));
  if (!notice) co_return;
  turn_.note({*notice});
  std::vector<domain::TranscriptEntry> entries{std::move(*notice)};
  co_await session_->ingestRecord(std::move(entries), {}, false);
}

}  // namespace qv::ai
