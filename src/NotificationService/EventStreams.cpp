// Event streams: one bounded stream per subscription, finished by its owner.
#include "NotificationService/EventStreams.h"

#include <vector>

namespace qv::notifications {

std::pair<EventStreams::Stream, EventStreams::Token> EventStreams::subscribe(const domain::DeviceID& device) {
  Token token{qv::Uuid::random()};
  auto [stream, continuation] =
      Stream::makeStream(concurrency::BufferingPolicy::bufferingNewest(bufferLimit));
  std::lock_guard lock(mutex_);
  subscribers_.emplace(token, Subscriber{device, std::move(continuation)});
  return {std::move(stream), token};
}

void EventStreams::unsubscribe(const Token& token) {
  std::unique_lock lock(mutex_);
  auto found = subscribers_.find(token);
  if (found == subscribers_.end()) return;
  auto continuation = std::move(found->second.continuation);
  subscribers_.erase(found);
  lock.unlock();
  continuation.finish();
}

void EventStreams::finish(const domain::DeviceID& device) {
  std::vector<Stream::Continuation> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto entry = subscribers_.begin(); entry != subscribers_.end();) {
      if (entry->second.device == device) {
        ended.push_back(std::move(entry->second.continuation));
        entry = subscribers_.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  for (const auto& continuation : ended) continuation.finish();
}

DeviceSet EventStreams::subscribedDevices() const {
  std::lock_guard lock(mutex_);
  DeviceSet devices;
  for (const auto& [token, subscriber] : subscribers_) devices.insert(subscriber.device);
  return devices;
}

DeviceSet EventStreams::publish(const domain::DomainEvent& event) {
  std::lock_guard lock(mutex_);
  DeviceSet devices;
  for (const auto& [token, subscriber] : subscribers_) {
    subscriber.continuation.yield(event);
    devices.insert(subscriber.device);
  }
  return devices;
}

}  // namespace qv::notifications
