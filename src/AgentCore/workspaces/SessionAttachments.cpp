// Removals run on the attachments' own one-job executor; names come from the session id or the UTC date.
#include "AgentCore/workspaces/SessionAttachments.h"

#include <fmt/format.h>

#include "Diagnostics/LogSubsystem.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;
namespace fs = std::filesystem;

namespace {

const platform::Logger& attachmentsLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::attachments));
  return logger;
}

bool existsAt(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Streams the ids of events that `ended` picks, until the events end or the id stream is dropped.
template <class Event, class Ended>
SessionAttachments::Sessions endedSessions(concurrency::Executor executor, concurrency::AsyncStream<Event> events,
                                           Ended ended) {
  auto [sessions, continuation] = SessionAttachments::Sessions::makeStream();
  auto follow = [events = std::move(events), continuation, ended](concurrency::CancelToken token) mutable -> Async<void> {
    for (;;) {
      auto event = co_await events.next(token);
      if (!event) break;
      if (auto session = ended(*event)) continuation.yield(*session);
    }
    continuation.finish();
  };
  auto task = concurrency::spawn(executor, std::move(follow));
  continuation.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
  return std::move(sessions);
}

}  // namespace

SessionAttachments::SessionAttachments(concurrency::Executor executor, fs::path root,
                                       std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                       security::WallClock now, Log log)
    : executor_(std::move(executor)),
      root_(std::move(root)),
      blocking_(std::move(blocking)),
      now_(std::move(now)),
      log_(log ? std::move(log) : [](std::string line) { attachmentsLog().notice("%{public}s", {platform::publicValue(std::move(line))}); }) {}

SessionAttachments::~SessionAttachments() { stopWatching(); }

std::string SessionAttachments::dayName(qv::Timestamp at) {
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

fs::path SessionAttachments::directory(const std::optional<qv::Uuid>& session) const {
  return root_ / (session ? session->text() : dayName(now_()));
}

Async<void> SessionAttachments::removeSession(qv::Uuid session) {
  const auto folder = root_ / session.text();
  if (!existsAt(folder)) co_return;
  auto remove = [folder] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  };
  co_await blocking_->run(std::move(remove));
  log_("session attachments removed: " + session.text());
}

Async<void> SessionAttachments::clearAtLaunch() {
  if (!existsAt(root_)) co_return;
  auto remove = [root = root_] {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  };
  co_await blocking_->run(std::move(remove));
  log_("the attachments directory was cleared at launch");
}

void SessionAttachments::watch(Sessions ended) {
  auto follow = [ended = std::move(ended), weak = weak_from_this()](concurrency::CancelToken token) mutable -> Async<void> {
    for (;;) {
      auto session = co_await ended.next(token);
      if (!session) co_return;
      auto self = weak.lock();
      if (!self) continue;
      co_await self->removeSession(*session);
    }
  };
  std::lock_guard lock(mutex_);
  watchers_.push_back(concurrency::spawn(executor_, std::move(follow)));
}

void SessionAttachments::stopWatching() {
  std::lock_guard lock(mutex_);
  for (const auto& watcher : watchers_) watcher.cancel();
  watchers_.clear();
}

SessionAttachments::Sessions SessionAttachments::endedTerminalSessions(
    concurrency::Executor executor, concurrency::AsyncStream<contracts::TerminalSessionStateEvent> events) {
  return endedSessions(std::move(executor), std::move(events),
                       [](const contracts::TerminalSessionStateEvent& event) -> std::optional<qv::Uuid> {
                         if (event.state.kind == contracts::TerminalSessionStateDTO::Kind::running) return std::nullopt;
                         return event.session;
                       });
}

SessionAttachments::Sessions SessionAttachments::endedAISessions(concurrency::Executor executor,
                                                                 concurrency::AsyncStream<AISessionStateChange> events) {
  using Kind = contracts::AISessionStateDTO::Kind;
  return endedSessions(std::move(executor), std::move(events), [](const AISessionStateChange& change) -> std::optional<qv::Uuid> {
    if (change.state == Kind::finished || change.state == Kind::failed || change.state == Kind::stopped) {
      return change.session;
    }
    return std::nullopt;
  });
}

}  // namespace qv::agent
