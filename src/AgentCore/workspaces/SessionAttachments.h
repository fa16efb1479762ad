// The folder of files devices send along with a session rather than into a workspace: one folder per
// session, one per day for files without a session. A session's folder goes when the session ends, and
// the whole folder at every start of the agent, so attachments never outlive their session or the run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/AsyncStream.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/TaskHandle.h"
#include "contracts/AISessionContracts.h"
#include "contracts/TerminalContracts.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "SecurityKit/WallClock.h"

namespace qv::agent {

// One state an AI session reached, as the AI sessions report it.
struct AISessionStateChange {
  qv::Uuid session;
  contracts::AISessionStateDTO::Kind state = contracts::AISessionStateDTO::Kind::starting;
  friend bool operator==(const AISessionStateChange&, const AISessionStateChange&) = default;
};

class SessionAttachments : public std::enable_shared_from_this<SessionAttachments> {
 public:
  using Sessions = concurrency::AsyncStream<qv::Uuid>;
  using Log = std::function<void(std::string line)>;

  // The composition root gives it "attachments" in the data folder and an executor of its own
  // ("quorvantel.attachments", one job at a time). `log` defaults to the "attachments" log category.
  SessionAttachments(concurrency::Executor executor, std::filesystem::path root,
                     std::shared_ptr<concurrency::BlockingIOExecutor> blocking, security::WallClock now, Log log = {});
  ~SessionAttachments();

  const std::filesystem::path& root() const { return root_; }
  // The session's folder (its UUID in upper case), or today's (UTC, "yyyy-MM-dd") without a session.
  std::filesystem::path directory(const std::optional<qv::Uuid>& session) const;
  // The day folder's name for a moment.
  static std::string dayName(qv::Timestamp at);

  concurrency::Async<void> removeSession(qv::Uuid session);
  concurrency::Async<void> clearAtLaunch();
  // Removes the folder of every session the stream names, one at a time, for as long as it runs.
  void watch(Sessions ended);
  void stopWatching();

  // The sessions of these streams that ended: exited or terminated terminals; finished, failed or
  // stopped AI sessions.
  static Sessions endedTerminalSessions(concurrency::Executor executor,
                                        concurrency::AsyncStream<contracts::TerminalSessionStateEvent> events);
  static Sessions endedAISessions(concurrency::Executor executor, concurrency::AsyncStream<AISessionStateChange> events);

 private:
  concurrency::Executor executor_;
  std::filesystem::path root_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  security::WallClock now_;
  Log log_;
  std::mutex mutex_;
  std::vector<concurrency::TaskHandle> watchers_;
};

}  // namespace qv::agent
