// Saves of one file take turns, so that the revision check and the swap of one save never interleave
// with another's: of two saves at one revision exactly one succeeds and the other meets the new one.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qv::agent {

// Used from the blocking executor's threads; a waiting save holds its thread until its turn.
class SaveTurns {
 public:
  class Turn {
   public:
    Turn(SaveTurns& turns, std::string key, std::shared_ptr<std::mutex> lock)
        : turns_(&turns), key_(std::move(key)), lock_(std::move(lock)) {
      lock_->lock();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      lock_->unlock();
      turns_->release(key_);
    }

   private:
    SaveTurns* turns_;
    std::string key_;
    std::shared_ptr<std::mutex> lock_;
  };

  // Waits until no other save of the same file is under way. `key` names the file: its root and its
  // path with links resolved, so that two spellings of one file share a turn.
  std::unique_ptr<Turn> take(const std::string& key) {
    std::shared_ptr<std::mutex> lock;
    {
      std::lock_guard guard(mutex_);
      auto& slot = slots_[key];
      if (!slot.lock) slot.lock = std::make_shared<std::mutex>();
      ++slot.users;
      lock = slot.lock;
    }
    return std::make_unique<Turn>(*this, key, std::move(lock));
  }

  // Files with a save under way or waiting (for tests: it returns to zero).
  std::size_t busyFiles() const {
    std::lock_guard guard(mutex_);
    return slots_.size();
  }

 private:
  void release(const std::string& key) {
    std::lock_guard guard(mutex_);
    auto found = slots_.find(key);
    if (found != slots_.end() && --found->second.users == 0) slots_.erase(found);
  }

  struct Slot {
    std::shared_ptr<std::mutex> lock;
    int users = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Slot> slots_;
};

}  // namespace qv::agent
