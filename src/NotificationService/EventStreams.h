// Published events fanned out to the devices subscribed to live notifications.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "Concurrency/AsyncStream.h"
#include "NotificationService/ActiveScreens.h"
#include "core/Uuid.h"
#include "domain/DomainEvent.h"

namespace qv::notifications {

class EventStreams {
 public:
  using Stream = concurrency::AsyncStream<domain::DomainEvent>;
  struct Token {
    qv::Uuid value;
    friend bool operator==(const Token&, const Token&) = default;
  };
  // Undelivered events a subscription holds; past it the oldest go, so a device that stops reading
  // cannot make the agent's memory grow.
  static constexpr std::int64_t bufferLimit = 256;

  std::pair<Stream, Token> subscribe(const domain::DeviceID& device);
  // The consumer still gets what was buffered, then the end; an unknown token changes nothing.
  void unsubscribe(const Token& token);
  void finish(const domain::DeviceID& device);
  DeviceSet subscribedDevices() const;
  // Gives every device holding a subscription, each once.
  DeviceSet publish(const domain::DomainEvent& event);

 private:
  struct TokenHash {
    std::size_t operator()(const Token& token) const { return std::hash<qv::Uuid>{}(token.value); }
  };
  struct Subscriber {
    domain::DeviceID device;
    Stream::Continuation continuation;
  };

  mutable std::mutex mutex_;
  std::unordered_map<Token, Subscriber, TokenHash> subscribers_;
};

}  // namespace qv::notifications
