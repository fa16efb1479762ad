// Tells the owner's devices that a program in a terminal session stopped to ask a question: about once a
// second it reads the quiet terminals' recent output, and a question found on two sweeps in a row is
// announced once, with its form for the watch, while it stays on a quiet screen. Terminals an AI session
// adopted have notifications of their own and are left out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Concurrency/TaskHandle.h"
#include "contracts/WatchQuestion.h"
#include "core/Bytes.h"
#include "domain/DomainEvent.h"
#include "domain/ResourceTerminal.h"
#include "domain/TerminalPrompt.h"

namespace qv::agent {

class TerminalQuestionNotifier final : public std::enable_shared_from_this<TerminalQuestionNotifier> {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Sessions = std::function<concurrency::Async<std::vector<domain::TerminalSession>>()>;
  using RecentOutput = std::function<concurrency::Async<qv::Bytes>(domain::TerminalSessionID, std::int64_t)>;
  using SessionSet = std::unordered_set<domain::TerminalSessionID>;
  using AdoptedTerminals = std::function<concurrency::Async<SessionSet>()>;
  using Publish = std::function<concurrency::Async<void>(domain::DomainEvent, contracts::WatchQuestion)>;
  using Sleep = std::function<concurrency::Async<bool>(Duration, concurrency::CancelToken)>;

  struct Sources {
    Sessions sessions;
    RecentOutput recentOutput;
    // Empty: no terminal is adopted.
    AdoptedTerminals watchedByAI;
  };

  static constexpr std::chrono::milliseconds defaultQuiet{1500};
  static constexpr std::chrono::seconds defaultInterval{1};
  static constexpr std::int64_t readSize = 4096;

  // The reader the agent uses: questions in the last line, hints and descriptions in the three above.
  static domain::TerminalPromptReader standardReader();

  TerminalQuestionNotifier(const concurrency::Executor& executor, Sources sources, domain::TerminalPromptReader reader,
                           std::function<qv::Timestamp()> now, Publish publish, Sleep sleep,
                           Duration quiet = defaultQuiet, Duration interval = defaultInterval);
  ~TerminalQuestionNotifier();
  TerminalQuestionNotifier(const TerminalQuestionNotifier&) = delete;
  TerminalQuestionNotifier& operator=(const TerminalQuestionNotifier&) = delete;

  // The first sweep runs one interval after the start; a second start while sweeping does nothing.
  void start();
  void stop();
  // The terminals whose question is announced and still stands.
  SessionSet reportedSessions() const;
  concurrency::Async<void> sweepOnce();

 private:
  struct Found {
    domain::DomainEvent event;
    contracts::WatchQuestion question;
  };
  // What one session's screen asks, when it must be read at all.
  concurrency::Async<std::optional<contracts::WatchQuestion>> read(const domain::TerminalSession& session);
  // Whether a question still to be confirmed waits for this terminal, or nothing changed on its screen
  // since one was found.
  bool unchangedSince(const domain::TerminalSession& session) const;
  bool mustRead(const domain::TerminalSession& session, qv::Timestamp now) const;
  // Records what this sweep found; gives the event to announce.
  std::optional<Found> noteQuestion(const domain::TerminalSession& session,
                                    std::optional<contracts::WatchQuestion> question);
  void keepOnly(const SessionSet& live);

  concurrency::Executor executor_;
  Sources sources_;
  domain::TerminalPromptReader reader_;
  std::function<qv::Timestamp()> now_;
  Publish publish_;
  Sleep sleep_;
  Duration quiet_;
  Duration interval_;
  mutable std::mutex mutex_;
  std::optional<concurrency::TaskHandle> loop_;
  std::unordered_map<domain::TerminalSessionID, std::string> reported_;
  std::unordered_map<domain::TerminalSessionID, std::string> pending_;
  std::unordered_map<domain::TerminalSessionID, qv::Timestamp> examined_;
};

}  // namespace qv::agent
