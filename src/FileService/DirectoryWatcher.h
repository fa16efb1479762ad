// Turns one folder into a stream of bare ticks, each saying "something in this folder changed": one
// inotify instance for every watch, a leading and trailing throttle per watch, and the end of the
// stream when the folder is deleted or its file system goes away.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "FileService/RootFolder.h"

namespace qv::files {

struct DirectoryTick {
  friend bool operator==(const DirectoryTick&, const DirectoryTick&) = default;
};

// The throttle of one watch: the first change after a quiet interval is given at once; changes within
// the interval after a tick fold into one trailing tick one interval after it. Not thread-safe on its
// own: a watch calls it on its strand.
class ChangeThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  struct Decision {
    enum class Kind { tickNow, scheduleTrailing, nothing } kind = Kind::nothing;
    // For scheduleTrailing: how long from now.
    Clock::duration delay{};
    friend bool operator==(const Decision&, const Decision&) = default;
  };

  explicit ChangeThrottle(Clock::duration interval) : interval_(interval) {}
  Decision decide(Clock::time_point now);
  // The trailing tick goes out now.
  void trailingFired(Clock::time_point now);

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> lastEmitted_;
  bool trailingScheduled_ = false;
};

class DirectoryWatcher : public std::enable_shared_from_this<DirectoryWatcher> {
 public:
  using Ticks = concurrency::AsyncStream<DirectoryTick>;
  using Now = std::function<ChangeThrottle::Clock::time_point()>;

  // `now` defaults to the steady clock; the composition root passes 300 ms.
  static std::shared_ptr<DirectoryWatcher> make(const concurrency::Executor& executor,
                                                ChangeThrottle::Clock::duration interval, Now now = {});

  // Ticks for the folder (links in its path followed beneath the root). A folder that cannot be opened
  // or watched gives a stream that ends at once. The consumer ends the watch by dropping the stream.
  // Ticks are bare, so the stream keeps at most one that was not taken yet.
  Ticks watch(const FileLocation& folder);

  // Watches running now.
  std::size_t activeCount() const;

  DirectoryWatcher(concurrency::Executor executor, ChangeThrottle::Clock::duration interval, Now now)
      : executor_(std::move(executor)), interval_(interval), now_(std::move(now)) {}
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

 private:
  struct Watch;
  struct Inotify;
  void forget(std::uint64_t id);
  // Made with the first watch; none when the system gives no instance.
  std::shared_ptr<Inotify> inotify();

  concurrency::Executor executor_;
  ChangeThrottle::Clock::duration interval_;
  Now now_;
  mutable std::mutex mutex_;
  std::uint64_t nextID_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Watch>> watches_;
  std::shared_ptr<Inotify> inotify_;
};

}  // namespace qv::files
