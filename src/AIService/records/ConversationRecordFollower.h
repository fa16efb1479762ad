// Follows the conversation record of one live tool session: finds the conversation its tool process
// works on, tails that conversation's record and hands the session what the record holds, notices a
// switch to another conversation (also one typed as a slash command), passes on what the tool says it
// waits for, and turns an Escape the tool does not record into a stopped-by-user notice.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AIService/ConversationStore.h"
#include "AIService/TurnStop.h"
#include "AIService/readers/ConversationRecord.h"
#include "AIService/records/RecordWakeup.h"
#include "Concurrency/Actor.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "TerminalService/TypedInput.h"
#include "core/Time.h"
#include "domain/AISession.h"
#include "domain/TranscriptEntry.h"

namespace qv::ai {

// Where each tool keeps its conversations and how their records are read, paired by tool id.
struct ConversationRecords {
  std::vector<std::shared_ptr<const ConversationStore>> stores;
  std::vector<std::shared_ptr<const ConversationRecordFormat>> formats;
  std::shared_ptr<const platform::ProcessInspecting> inspector;
  std::chrono::milliseconds interval{1000};

  struct Pair {
    std::shared_ptr<const ConversationStore> store;
    std::shared_ptr<const ConversationRecordFormat> format;
  };
  // The first store and the first format of the tool; none when either is missing.
  std::optional<Pair> storeAndFormat(const std::string& tool) const;
};

// What the follower reads of and hands to the session it feeds.
class FollowedSession {
 public:
  virtual ~FollowedSession() = default;
  virtual std::string logName() const = 0;
  virtual concurrency::Async<domain::AISessionState> state() = 0;
  // The counts of what the user typed into the tool's terminal; none when the agent does not read it.
  virtual concurrency::Async<std::optional<terminal::TypedInput>> typedInput() = 0;
  virtual concurrency::Async<void> toolDeclared(std::optional<ToolWaiting> waiting) = 0;
  virtual concurrency::Async<void> foundConversation(std::string key, std::optional<std::string> directory) = 0;
  virtual concurrency::Async<void> ingestRecord(std::vector<domain::TranscriptEntry> entries, RecordImages images,
                                                bool live) = 0;
  virtual concurrency::Async<void> startNewConversation() = 0;
  virtual concurrency::Async<void> toolTurnInRecord() = 0;
  virtual concurrency::Async<void> turnEndInRecord() = 0;
  // After the first batch of a record: a session that rejoined a tool which the store says is idle
  // settles as resumed. Runs once; later calls do nothing.
  virtual concurrency::Async<void> rejoinCheck(bool toolIsIdle) = 0;
};

class ConversationRecordFollower final : public concurrency::Actor,
                                         public std::enable_shared_from_this<ConversationRecordFollower> {
 public:
  struct Setup {
    std::shared_ptr<FollowedSession> session;
    std::int32_t processID = 0;
    std::shared_ptr<const ConversationStore> store;
    std::shared_ptr<const ConversationRecordFormat> format;
    std::shared_ptr<const platform::ProcessInspecting> inspector;
    std::chrono::milliseconds interval{1000};
    // Runs the file and process reads; inline on the follower when empty (tests).
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
    std::shared_ptr<const qv::Clock> clock;
    // How long the tool gets to record an interruption itself.
    std::chrono::milliseconds stopGrace{1500};
  };

  static std::shared_ptr<ConversationRecordFollower> make(const concurrency::Executor& executor, Setup setup);
  ConversationRecordFollower(concurrency::Badge<ConversationRecordFollower>, const concurrency::Executor& executor,
                             Setup setup);
  ~ConversationRecordFollower();

  // Follows until the token is stopped or the session has ended (after one last poll).
  concurrency::Async<void> run(concurrency::CancelToken token) { return onStrand(&ConversationRecordFollower::runOnStrand, std::move(token)); }
  // One pass, for tests.
  concurrency::Async<void> poll() { return onStrand(&ConversationRecordFollower::pollOnStrand); }

 private:
  struct Refresh {
    std::optional<ToolWaiting> waiting;
    bool switched = false;
  };
  struct Batch {
    std::vector<domain::TranscriptEntry> entries;
    RecordImages images;
    bool wasPrimed = false;
    bool turnEnded = false;
    bool begunByTool = false;
    // New lines of the same record.
    bool grew = false;
  };

  concurrency::Async<void> runOnStrand(concurrency::CancelToken token);
  concurrency::Async<void> pollOnStrand();
  // After the file watch woke the follower: what the open record gained, handed on without a poll;
  // false when it gained no line.
  concurrency::Async<bool> readAppended();
  concurrency::Async<void> hand(Batch batch);
  // The blocking steps, on the follower's own fields while its one loop waits for them.
  Refresh refreshConversation();
  std::optional<Batch> readRecord();
  void open(const std::filesystem::path& record, const std::string& key);
  // Places the file watch the last refresh asked for; the blocking steps never touch it.
  void watch();
  concurrency::Async<void> noteTypedInput();
  concurrency::Async<void> restartTurn();
  concurrency::Async<void> settleEscape();
  template <class Step>
  concurrency::Async<std::invoke_result_t<Step&>> blocking(Step step);
  void log(const std::string& message) const;
  qv::Timestamp now() const { return clock_->now(); }

  const std::shared_ptr<FollowedSession> session_;
  const std::int32_t processID_;
  const std::shared_ptr<const ConversationStore> store_;
  const std::shared_ptr<const ConversationRecordFormat> format_;
  const std::shared_ptr<const platform::ProcessInspecting> inspector_;
  const std::chrono::milliseconds interval_;
  const std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  const std::shared_ptr<const qv::Clock> clock_;
  const std::chrono::milliseconds stopGrace_;
  const std::string logName_;

  std::optional<std::string> key_;
  std::optional<std::string> fileKey_;
  std::unique_ptr<ConversationRecordSource> file_;
  std::unique_ptr<ConversationRecordReader> reader_;
  std::unique_ptr<RecordWatcher> watcher_;
  // The record to watch from now on (none inside: no watch), until watch() has placed it.
  std::optional<std::optional<std::filesystem::path>> rewatch_;
  const std::shared_ptr<RecordWakeup> wakeup_ = RecordWakeup::make();
  bool isPrimed_ = false;
  std::optional<std::string> rememberedKey_;
  std::optional<std::string> directory_;
  domain::ToolActivity activity_ = domain::ToolActivity::unknown;
  TurnStop turn_;
  std::optional<std::pair<std::int64_t, std::int64_t>> seenInput_;
  std::optional<qv::Timestamp> pendingEscape_;
  bool startedByCommand_ = false;
};

}  // namespace qv::ai
