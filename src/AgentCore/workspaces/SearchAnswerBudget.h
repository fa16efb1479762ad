// The bytes of search answers one session holds waiting for its device, under one limit for all of the
// session's searches: a device that opens many searches and reads them slowly holds the engines back
// instead of growing the agent's memory.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace qv::agent {

class SearchAnswerBudget {
 public:
  explicit SearchAnswerBudget(std::int64_t limit) : limit_(limit) {}

  // Takes room for an item unless the session would then hold more than the limit. A search that holds
  // nothing always gets room for one item, so that every search moves and none waits on another's
  // reader.
  bool take(std::int64_t bytes, bool searchHoldsNothing) {
    std::lock_guard lock(mutex_);
    if (!searchHoldsNothing && held_ + bytes > limit_) return false;
    held_ += bytes;
    return true;
  }
  void give(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  std::int64_t held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

  // The items one search has handed to its stream and the device's side has not taken yet, oldest
  // first; what was taken since is given back to the budget before each new item.
  class Holdings {
   public:
    explicit Holdings(std::shared_ptr<SearchAnswerBudget> budget) : budget_(std::move(budget)) {}
    Holdings(const Holdings&) = delete;
    Holdings& operator=(const Holdings&) = delete;
    ~Holdings() {
      for (const auto size : sizes_) budget_->give(size);
    }

    // `waiting`: the items still in the stream now; the older ones were taken.
    void taken(std::size_t waiting) {
      while (sizes_.size() > waiting) {
        budget_->give(sizes_.front());
        sizes_.pop_front();
      }
    }
    // True once per wait: the caller then waits for the stream to drain and calls drained().
    bool startsWaitingForDrain() { return !std::exchange(waitingForDrain_, true); }
    void drained() {
      taken(0);
      waitingForDrain_ = false;
    }
    bool reserve(std::int64_t bytes) { return budget_->take(bytes, sizes_.empty()); }
    void handedOn(std::int64_t bytes) { sizes_.push_back(bytes); }
    void refused(std::int64_t bytes) { budget_->give(bytes); }

   private:
    std::shared_ptr<SearchAnswerBudget> budget_;
    std::deque<std::int64_t> sizes_;
    bool waitingForDrain_ = false;
  };

 private:
  const std::int64_t limit_;
  mutable std::mutex mutex_;
  std::int64_t held_ = 0;
};

}  // namespace qv::agent
