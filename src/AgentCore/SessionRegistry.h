// Every live client session: events to greeted sessions and to one device's sessions, the farewell and
// ending of a revoked device's sessions, closing everything at stop, and the counts the owner sees.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "AgentCore/ConnectionAcceptor.h"
#include "AgentCore/EventBroadcasting.h"
#include "AgentCore/SessionState.h"
#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "SecurityKit/RevocationCoordinator.h"
#include "TransportKit/LinkVocabulary.h"

namespace qv::agent {

class SessionRegistry final : public EventBroadcasting,
                              public security::SessionTerminating,
                              public concurrency::Actor,
                              public std::enable_shared_from_this<SessionRegistry> {
 public:
  // Names one registration; never reused.
  struct Token {
    qv::Uuid value;
    friend bool operator==(const Token&, const Token&) = default;
    friend auto operator<=>(const Token& a, const Token& b) { return a.value.text() <=> b.value.text(); }
  };

  // The longest one delivery of an event is waited for.
  static constexpr std::chrono::milliseconds defaultGrace{250};

  static std::shared_ptr<SessionRegistry> make(const concurrency::Executor& executor,
                                               std::chrono::steady_clock::duration grace = defaultGrace);
  SessionRegistry(concurrency::Badge<SessionRegistry>, const concurrency::Executor& executor,
                  std::chrono::steady_clock::duration grace);

  concurrency::Async<Token> registerSession(std::shared_ptr<ClientSession> session, std::shared_ptr<transport::Link> link,
                                            std::shared_ptr<transport::Channel> control,
                                            std::shared_ptr<SessionGreeting> greeting);
  // The connection itself, from its admission on, before it has a channel: a revocation closes it too.
  // It takes no part in events or counts.
  concurrency::Async<Token> registerConnection(std::shared_ptr<ClientSession> session,
                                               std::shared_ptr<transport::Link> link);
  concurrency::Async<void> unregister(Token token);
  // To every session without a greeting or already greeted; an event that cannot be written goes nowhere.
  concurrency::Async<void> broadcast(qv::Bytes payload, wire::MessageType type) override;
  // To every session of the device, greeted or not.
  concurrency::Async<void> send(domain::DeviceID device, qv::Bytes payload, wire::MessageType type);
  // Takes the device's sessions out, then says "ACCESS_REVOKED" to each, closes it and its link.
  concurrency::Async<void> terminateSessions(domain::DeviceID device) override;
  concurrency::Async<void> closeAll();
  concurrency::Async<std::int64_t> count();
  concurrency::Async<std::int64_t> deviceCount();
  concurrency::Async<std::int64_t> sessionCount(domain::DeviceID device);

 private:
  struct Entry {
    domain::DeviceID device;
    std::shared_ptr<ClientSession> session;
    std::shared_ptr<transport::Link> link;
    // None for a connection's own registration.
    std::shared_ptr<transport::Channel> control;
    std::shared_ptr<SessionGreeting> greeting;
  };

  Token registerOnStrand(std::shared_ptr<ClientSession> session, std::shared_ptr<transport::Link> link,
                         std::shared_ptr<transport::Channel> control, std::shared_ptr<SessionGreeting> greeting);
  void unregisterOnStrand(Token token) { entries_.erase(token); }
  std::vector<Entry> entriesOnStrand() const;
  std::vector<Entry> takeEntries(std::optional<domain::DeviceID> device);
  std::int64_t countOnStrand() const;
  std::int64_t deviceCountOnStrand() const;
  std::int64_t sessionCountOnStrand(domain::DeviceID device) const;

  concurrency::Async<void> broadcastOnStrand(qv::Bytes payload, wire::MessageType type);
  concurrency::Async<void> sendOnStrand(domain::DeviceID device, qv::Bytes payload, wire::MessageType type);
  concurrency::Async<void> terminateSessionsOnStrand(domain::DeviceID device);
  concurrency::Async<void> closeAllOnStrand();
  // Sends the frame on every channel at once, each send waited for at most the grace.
  concurrency::Async<void> deliver(std::vector<std::shared_ptr<transport::Channel>> channels, wire::Frame frame);
  static concurrency::Async<void> end(Entry entry);
  concurrency::Async<void> endAll(std::vector<Entry> entries);

  std::map<Token, Entry> entries_;
  const std::chrono::steady_clock::duration grace_;
};

}  // namespace qv::agent
