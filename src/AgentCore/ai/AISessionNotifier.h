// Turns AI sessions' state changes into notifications: a session waiting for an answer or an approval,
// an approval dealt with, a turn that ended and a session that ended. Each pause kind is announced once
// per turn, each approval once, a question or approval still open after a while is reminded once, and
// an ended session's notification rules are retired.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "contracts/NotificationPayload.h"
#include "contracts/WatchQuestion.h"
#include "domain/AISession.h"
#include "domain/DomainEvent.h"

namespace qv::ai {
class AISessions;
}

namespace qv::agent {

class AISessionNotifier final : public concurrency::Actor, public std::enable_shared_from_this<AISessionNotifier> {
 public:
  using Events = std::function<concurrency::AsyncStream<domain::AISessionEvent>()>;
  using Name = std::function<concurrency::Async<std::optional<std::string>>(domain::AISessionID)>;
  using Retire = std::function<concurrency::Async<void>(std::string objectKey)>;
  // The event, its approval, when the session settled, whether it is fresh (never dropped as a repeat)
  // and the question to show.
  using Publish = std::function<concurrency::Async<void>(
      domain::DomainEvent, std::optional<contracts::NotificationPayload::ApprovalSummary>, std::optional<qv::Timestamp>,
      bool, std::optional<contracts::WatchQuestion>)>;
  // True once the whole wait passed; false when the token ended it.
  using Wait = std::function<concurrency::Async<bool>(concurrency::CancelToken)>;

  static constexpr std::chrono::seconds reminderDelay{60};

  struct Parts {
    Events events;
    Name name;
    Retire retire;
    Publish publish;
    std::function<qv::Timestamp()> now;
    Wait waitForReminder;
  };

  static std::shared_ptr<AISessionNotifier> make(const concurrency::Executor& executor, Parts parts);
  AISessionNotifier(concurrency::Badge<AISessionNotifier>, const concurrency::Executor& executor, Parts parts);
  ~AISessionNotifier();

  // The registry's events and the title of a session it holds.
  static Events eventsOf(std::shared_ptr<ai::AISessions> sessions);
  static Name namesOf(std::shared_ptr<ai::AISessions> sessions);
  // `reminderDelay` on the clock that keeps counting while this computer sleeps.
  static Wait reminderWait();

  // Subscribes anew unless already following.
  concurrency::Async<void> start();
  // Stops following and drops the pending reminders; what the notifier remembers stays.
  concurrency::Async<void> stop();
  // One event, as the follow hands it over.
  concurrency::Async<void> handle(domain::AISessionEvent event);

  // The question of a tool's text for the watch: its closing question line, to be answered in free form.
  static std::optional<contracts::WatchQuestion> watchQuestion(const domain::SessionWording& prompt);
  // Whether the latest event still shows what a reminder is about: the same approval, or the same
  // question on the same turn.
  static bool isStillPending(const domain::AISessionEvent& announced, const domain::AISessionEvent& latest);

 private:
  struct AnnouncedPauses {
    std::int64_t turn = 0;
    std::set<domain::AISessionPause> kinds;
  };

  concurrency::Async<void> startOnStrand();
  concurrency::Async<void> stopOnStrand();
  concurrency::Async<void> handleOnStrand(domain::AISessionEvent event);
  concurrency::Async<void> remind(domain::AISessionEvent event, qv::Timestamp at, concurrency::CancelToken token);
  concurrency::Async<void> remindOnStrand(domain::AISessionEvent event, qv::Timestamp at, concurrency::CancelToken token);
  bool shouldAnnounce(domain::AISessionPause key, const domain::AISessionEvent& event);
  concurrency::Async<void> resolveApproval(const domain::AISessionID& session, qv::Timestamp at);
  void scheduleReminder(const domain::AISessionEvent& event, qv::Timestamp at);
  void cancelReminder(const domain::AISessionID& session);
  concurrency::Async<std::optional<std::string>> subjectName(const domain::AISessionID& session);
  // One event to publish, built in a local before it is awaited.
  struct Announcement {
    domain::EventKind kind;
    domain::AISessionID session;
    qv::Timestamp at;
    std::optional<std::string> name;
    std::optional<contracts::NotificationPayload::ApprovalSummary> approval;
    std::optional<qv::Timestamp> settledAt;
    bool fresh = false;
    std::optional<contracts::WatchQuestion> question;
  };
  concurrency::Async<void> announce(Announcement announced);

  Parts parts_;
  std::optional<concurrency::TaskHandle> pump_;
  std::unordered_map<domain::AISessionID, domain::ApprovalID> announced_;
  std::unordered_map<domain::AISessionID, std::int64_t> announcedTurn_;
  std::unordered_map<domain::AISessionID, AnnouncedPauses> announcedPauses_;
  std::unordered_map<domain::AISessionID, domain::AISessionEvent> latest_;
  std::unordered_map<domain::AISessionID, concurrency::TaskHandle> reminders_;
};

}  // namespace qv::agent
