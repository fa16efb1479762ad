// Orders a link's outgoing frames: control first, the other purposes by weighted rotation, in batches.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Concurrency/Actor.h"
#include "core/LeanDeque.h"
#include "Concurrency/Badge.h"
#include "TransportKit/LinkVocabulary.h"

namespace qv::transport {

// Frames per rotation cycle for each rotated purpose; every quantum is at least 1.
class SendPriorities {
 public:
  // A quantum of 0 or less is a programming error.
  explicit SendPriorities(std::map<ChannelPurpose, std::int64_t> quantum);
  static SendPriorities standard() { return SendPriorities({{ChannelPurpose::interactive, 8}, {ChannelPurpose::streaming, 3}, {ChannelPurpose::bulk, 1}}); }

  std::int64_t quantumOf(ChannelPurpose purpose) const;
  const std::map<ChannelPurpose, std::int64_t>& quantum() const { return quantum_; }

 private:
  std::map<ChannelPurpose, std::int64_t> quantum_;
};

// The scheduling state with no I/O: queues, credits and the cursor. The scheduler's actor owns one.
template <class Item>
class SendRotation {
 public:
  static constexpr std::int64_t batchBytes = 16384;

  explicit SendRotation(const SendPriorities& priorities) {
    for (std::size_t index = 0; index < rotation_.size(); ++index) {
      quanta_[index] = priorities.quantumOf(rotation_[index]);
      credits_[index] = quanta_[index];
    }
  }

  void enqueue(Item item, ChannelPurpose purpose) {
    if (purpose == ChannelPurpose::control) {
      control_.push_back(std::move(item));
    } else {
      queues_[positionOf(purpose)].push_back(std::move(item));
    }
  }

  std::optional<Item> dequeue() {
    if (!control_.empty()) return take(control_);
    if (empty()) return std::nullopt;
    for (int cycle = 0; cycle < 2; ++cycle) {
      for (std::size_t step = 0; step < rotation_.size(); ++step) {
        if (credits_[cursor_] > 0 && !queues_[cursor_].empty()) {
          --credits_[cursor_];
          return take(queues_[cursor_]);
        }
        cursor_ = (cursor_ + 1) % rotation_.size();
      }
      credits_ = quanta_;  // a new cycle: credits are reset, not added
    }
    return std::nullopt;
  }

  // Items until the batch holds 16384 bytes or more of link records (26 bytes plus each payload).
  template <class SizeOf>
  std::vector<Item> nextBatch(SizeOf sizeOf) {
    std::vector<Item> batch;
    std::int64_t total = 0;
    while (total < batchBytes) {
      auto item = dequeue();
      if (!item) break;
      total += 26 + sizeOf(*item);
      batch.push_back(std::move(*item));
    }
    return batch;
  }

  // Every waiting item, control first, then the rotated purposes in order, each oldest first.
  std::vector<Item> drain() {
    std::vector<Item> all;
    for (auto& item : control_) all.push_back(std::move(item));
    control_.clear();
    for (auto& queue : queues_) {
      for (auto& item : queue) all.push_back(std::move(item));
      queue.clear();
    }
    return all;
  }

  std::size_t count() const {
    std::size_t total = control_.size();
    for (const auto& queue : queues_) total += queue.size();
    return total;
  }

 private:
  static std::size_t positionOf(ChannelPurpose purpose) { return static_cast<std::size_t>(ordinal(purpose)) - 1; }
  static Item take(LeanDeque<Item>& queue) {
    Item item = std::move(queue.front());
    queue.pop_front();
    return item;
  }
  bool empty() const {
    for (const auto& queue : queues_)
      if (!queue.empty()) return false;
    return true;
  }

  // Highest priority first.
  static constexpr std::array<ChannelPurpose, 3> rotation_{ChannelPurpose::interactive, ChannelPurpose::streaming,
                                                           ChannelPurpose::bulk};
  std::array<std::int64_t, 3> quanta_{};
  std::array<std::int64_t, 3> credits_{};
  LeanDeque<Item> control_;
  std::array<LeanDeque<Item>, 3> queues_;
  std::size_t cursor_ = 0;
};

class SendScheduler final : public concurrency::Actor, public std::enable_shared_from_this<SendScheduler> {
 public:
  static std::shared_ptr<SendScheduler> make(const concurrency::Executor& executor, std::shared_ptr<FrameWriting> writer,
                                             const SendPriorities& priorities);
  SendScheduler(concurrency::Badge<SendScheduler>, const concurrency::Executor& executor, std::shared_ptr<FrameWriting> writer,
                const SendPriorities& priorities);

  // Waits until the batch holding the frame was written; fails with the batch's error, or closed.
  Async<SendResult> send(wire::Frame frame, std::uint64_t channelID, ChannelPurpose purpose);
  // The frames of one channel queued together, in order, and one wait until each batch holding one of
  // them was written: each frame's outcome, in order.
  Async<std::vector<SendResult>> sendAll(std::vector<wire::Frame> frames, std::uint64_t channelID,
                                         ChannelPurpose purpose);
  Async<void> close();
  Async<std::size_t> queuedFrameCount();

 private:
  // The outcomes of the frames one sender queued together; its waiter goes on once each has one.
  struct Completion {
    std::vector<SendResult> results;
    std::size_t remaining = 0;
    std::optional<concurrency::Waiter<std::vector<SendResult>>> waiter;

    void settle(std::size_t index, const SendResult& result);
  };
  struct Item {
    FrameWrite write;
    std::shared_ptr<Completion> completion;
    std::size_t index = 0;
  };

  Async<void> pump();

  std::shared_ptr<FrameWriting> writer_;
  SendRotation<Item> rotation_;
  bool isPumping_ = false;
  bool isClosed_ = false;
};

}  // namespace qv::transport
