// Journals every terminal session that ended without a device closing it: a shell that exited, a
// session the idle time-out, a removed workspace or the agent's shutdown ended. It follows the session
// registry's state changes and writes one activity entry per end, with the session's title.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Concurrency/TaskHandle.h"
#include "TerminalService/TerminalSessions.h"
#include "WireProtocol/AgentJournalMessages.h"

namespace qv::agent {

class TerminalSessionRecorder : public std::enable_shared_from_this<TerminalSessionRecorder> {
 public:
  // Writes one entry: the event and its subject.
  using Record = std::function<concurrency::Async<void>(wire::AgentJournalEvent, std::optional<std::string>)>;

  TerminalSessionRecorder(std::shared_ptr<terminal::TerminalSessions> sessions, Record record);
  ~TerminalSessionRecorder();
  TerminalSessionRecorder(const TerminalSessionRecorder&) = delete;
  TerminalSessionRecorder& operator=(const TerminalSessionRecorder&) = delete;

  // Follows the registry from now on; a second call while following does nothing.
  void start(const concurrency::Executor& executor);
  void stop();

  // Whether a session in this state ended in a way the owner should see in the feed.
  static bool isRecorded(const domain::TerminalSessionState& state);

 private:
  concurrency::Async<void> note(contracts::TerminalSessionStateEvent event);

  std::shared_ptr<terminal::TerminalSessions> sessions_;
  Record record_;
  std::mutex mutex_;
  std::optional<concurrency::TaskHandle> pump_;
};

}  // namespace qv::agent
