// Waking the record follower early when its record changes.
#include "AIService/records/RecordWakeup.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <array>
#include <utility>

namespace qv::ai {

void RecordWakeup::signal() {
  std::optional<concurrency::Waiter<bool>> taken;
  {
    std::lock_guard lock(mutex_);
    if (waiter_) {
      taken = std::exchange(waiter_, std::nullopt);
    } else {
      isPending_ = true;
    }
  }
  if (taken) taken->resume(true);
}

void RecordWakeup::expire(std::int64_t generation) {
  std::optional<concurrency::Waiter<bool>> taken;
  {
    std::lock_guard lock(mutex_);
    if (generation_ == generation && waiter_) taken = std::exchange(waiter_, std::nullopt);
  }
  if (taken) taken->resume(false);
}

concurrency::Async<bool> RecordWakeup::wait(std::chrono::steady_clock::duration atMost) {
  auto executor = co_await asio::this_coro::executor;
  auto self = shared_from_this();
  auto park = [self, executor, atMost](concurrency::Waiter<bool> waiter) {
    std::int64_t generation = 0;
    {
      std::unique_lock lock(self->mutex_);
      if (self->isPending_) {
        self->isPending_ = false;
        lock.unlock();
        waiter.resume(true);
        return;
      }
      generation = ++self->generation_;
      self->waiter_ = std::move(waiter);
    }
    // The time-out holds the wake-up and runs to its end even when a signal came first; the generation
    // keeps it from waking a later wait.
    auto timer = std::make_shared<asio::steady_timer>(executor, atMost);
    timer->async_wait([self, timer, generation](const std::error_code&) { self->expire(generation); });
  };
  co_return co_await concurrency::suspend<bool>(executor, std::move(park));
}

bool RecordWakeup::isPending() const {
  std::lock_guard lock(mutex_);
  return isPending_;
}

std::int64_t RecordWakeup::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

namespace {

class InotifyWatcher final : public RecordWatcher, public std::enable_shared_from_this<InotifyWatcher> {
 public:
  InotifyWatcher(const concurrency::Executor& executor, int descriptor, std::shared_ptr<RecordWakeup> wakeup)
      : stream_(executor, descriptor), wakeup_(std::move(wakeup)) {}

  void start() { arm(); }
  void cancel() override {
    std::error_code ignored;
    stream_.cancel(ignored);
    stream_.close(ignored);
  }

 private:
  void arm() {
    auto weak = weak_from_this();
    stream_.async_wait(asio::posix::stream_descriptor::wait_read, [weak](const std::error_code& error) {
      auto self = weak.lock();
      if (!self || error) return;
      self->drain();
      self->wakeup_->signal();
      self->arm();
    });
  }
  void drain() {
    std::array<char, 4096> events{};
    while (::read(stream_.native_handle(), events.data(), events.size()) > 0) {
    }
  }

  asio::posix::stream_descriptor stream_;
  std::shared_ptr<RecordWakeup> wakeup_;
};

// Owns the shared watcher so that its pending wait, which only holds a weak reference, ends with it.
class OwnedWatcher final : public RecordWatcher {
 public:
  explicit OwnedWatcher(std::shared_ptr<InotifyWatcher> watcher) : watcher_(std::move(watcher)) {}
  ~OwnedWatcher() override { cancel(); }
  void cancel() override {
    if (watcher_) watcher_->cancel();
  }

 private:
  std::shared_ptr<InotifyWatcher> watcher_;
};

}  // namespace

std::unique_ptr<RecordWatcher> RecordWatcher::watch(const concurrency::Executor& executor,
                                                    const std::filesystem::path& file,
                                                    std::shared_ptr<RecordWakeup> wakeup) {
  const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor < 0) return nullptr;
  if (::inotify_add_watch(descriptor, file.c_str(), IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    ::close(descriptor);
    return nullptr;
  }
  auto watcher = std::make_shared<InotifyWatcher>(executor, descriptor, std::move(wakeup));
  watcher->start();
  return std::make_unique<OwnedWatcher>(std::move(watcher));
}

}  // namespace qv::ai
