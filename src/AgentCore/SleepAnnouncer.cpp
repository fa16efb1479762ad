// The bounded hold of a system sleep and the polling for the full wake.
#include "AgentCore/SleepAnnouncer.h"

#include <mutex>

namespace qv::agent {

using concurrency::Async;

std::shared_ptr<SleepAnnouncer> SleepAnnouncer::make(const concurrency::Executor& executor,
                                                     std::shared_ptr<SystemSleepNotifying> system,
                                                     std::shared_ptr<FullWakeProbing> wake, Announce announce,
                                                     OnFullWake onFullWake, Duration announceLimit,
                                                     Duration pollInterval, Sleeping sleep, Log log) {
  return concurrency::makeActor<SleepAnnouncer>(executor, std::move(system), std::move(wake), std::move(announce),
                                                std::move(onFullWake), announceLimit, pollInterval, std::move(sleep),
                                                std::move(log));
}

SleepAnnouncer::SleepAnnouncer(concurrency::Badge<SleepAnnouncer>, const concurrency::Executor& executor,
                               std::shared_ptr<SystemSleepNotifying> system, std::shared_ptr<FullWakeProbing> wake,
                               Announce announce, OnFullWake onFullWake, Duration announceLimit, Duration pollInterval,
                               Sleeping sleep, Log log)
    : Actor(executor),
      system_(std::move(system)),
      wake_(std::move(wake)),
      announce_(std::move(announce)),
      onFullWake_(std::move(onFullWake)),
      announceLimit_(announceLimit),
      pollInterval_(pollInterval),
      sleep_(std::move(sleep)),
      log_(std::move(log)) {}

SleepAnnouncer::~SleepAnnouncer() {
  if (sleepTask_) sleepTask_->cancel();
  if (pollTask_) pollTask_->cancel();
}

Async<void> SleepAnnouncer::start() { return onStrand(&SleepAnnouncer::startOnStrand); }
Async<void> SleepAnnouncer::stop() { return onStrand(&SleepAnnouncer::stopOnStrand); }
Async<void> SleepAnnouncer::checkFullWake() { return onStrand(&SleepAnnouncer::checkFullWakeOnStrand); }
Async<bool> SleepAnnouncer::isAsleep() { return onStrand(&SleepAnnouncer::isAsleepOnStrand); }

void SleepAnnouncer::startOnStrand() {
  if (sleepTask_) return;
  auto consume = [permits = system_->sleepPermits(), weak = weak_from_this()](
                     concurrency::CancelToken token) mutable -> Async<void> {
    for (;;) {
      auto permit = co_await permits.next(token);
      if (!permit || token.stop_requested()) co_return;
      auto self = weak.lock();
      // Without an announcer nobody holds the sleep: let it go ahead rather than leave it pending.
      if (!self) {
        permit->grant();
        continue;
      }
      co_await self->onStrand(&SleepAnnouncer::systemWillSleep, std::move(*permit));
    }
  };
  sleepTask_ = concurrency::spawn(generalExecutor(), std::move(consume));
}

void SleepAnnouncer::stopOnStrand() {
  if (sleepTask_) sleepTask_->cancel();
  sleepTask_.reset();
  if (pollTask_) pollTask_->cancel();
  pollTask_.reset();
}

namespace {

// Resumes the waiting handler once, whichever of the announcement and the limit comes first.
struct ResumeOnce {
  std::mutex lock;
  std::optional<concurrency::Waiter<>> continuation;

  void resume() {
    std::optional<concurrency::Waiter<>> taken;
    {
      std::lock_guard guard(lock);
      taken = std::exchange(continuation, std::nullopt);
    }
    if (taken) taken->resume();
  }
};

}  // namespace

Async<void> SleepAnnouncer::systemWillSleep(SleepPermit permit) {
  const bool wasAsleep = std::exchange(isAsleep_, true);
  if (!wasAsleep) log_("sleep: this computer is going to sleep, announcing it to the nodes");

  auto once = std::make_shared<ResumeOnce>();
  auto executor = co_await asio::this_coro::executor;
  auto race = [this, once](concurrency::Waiter<> waiter) {
    {
      std::lock_guard guard(once->lock);
      once->continuation = std::move(waiter);
    }
    auto announcement = [announce = announce_, once](concurrency::CancelToken) -> Async<void> {
      co_await announce(true);
      once->resume();
    };
    auto limit = [sleep = sleep_, span = announceLimit_, once](concurrency::CancelToken) -> Async<void> {
      co_await sleep(span, {});
      once->resume();
    };
    concurrency::spawn(generalExecutor(), std::move(announcement));
    concurrency::spawn(generalExecutor(), std::move(limit));
  };
  co_await concurrency::suspend<void>(executor, std::move(race));
  permit.grant();

  if (pollTask_) co_return;
  auto poll = [weak = weak_from_this(), sleep = sleep_, span = pollInterval_](
                  concurrency::CancelToken token) -> Async<void> {
    while (!token.stop_requested()) {
      const bool slept = co_await sleep(span, token);
      if (!slept) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      const bool goesOn = co_await self->onStrand(&SleepAnnouncer::pollRound);
      if (!goesOn) co_return;
    }
  };
  pollTask_ = concurrency::spawn(generalExecutor(), std::move(poll));
}

Async<bool> SleepAnnouncer::pollRound() {
  if (!isAsleep_) co_return false;
  if (wake_->isFullyAwake()) co_await wakeSteps();
  co_return true;
}

Async<void> SleepAnnouncer::checkFullWakeOnStrand() {
  if (isAsleep_ && wake_->isFullyAwake()) co_await wakeSteps();
}

Async<void> SleepAnnouncer::wakeSteps() {
  isAsleep_ = false;
  // Forgotten, not cancelled: it ends at its next round because nothing is asleep.
  pollTask_.reset();
  log_("sleep: this computer is fully awake, presence is announced again");
  co_await announce_(false);
  co_await onFullWake_();
}

}  // namespace qv::agent
