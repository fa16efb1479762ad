// The two pieces of a session's state that its loop, its gates and the agent model share: the rights the
// session holds now, and whether its handshake is done.
#pragma once

#include <memory>

#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "domain/CapabilitySet.h"

namespace qv::agent {

// Read afresh for every request, so a change applies from the next request on.
class SessionCapabilities final : public concurrency::Actor, public std::enable_shared_from_this<SessionCapabilities> {
 public:
  static std::shared_ptr<SessionCapabilities> make(const concurrency::Executor& executor, domain::CapabilitySet current) {
    return concurrency::makeActor<SessionCapabilities>(executor, current);
  }
  SessionCapabilities(concurrency::Badge<SessionCapabilities>, const concurrency::Executor& executor,
                      domain::CapabilitySet current)
      : Actor(executor), current_(current) {}

  concurrency::Async<domain::CapabilitySet> current() { return onStrand(&SessionCapabilities::currentOnStrand); }
  concurrency::Async<void> update(domain::CapabilitySet capabilities) {
    return onStrand(&SessionCapabilities::updateOnStrand, capabilities);
  }

 private:
  domain::CapabilitySet currentOnStrand() const { return current_; }
  void updateOnStrand(domain::CapabilitySet capabilities) { current_ = capabilities; }

  domain::CapabilitySet current_;
};

// Requests are refused until the handshake greets the session; it never goes back.
class SessionGreeting final : public concurrency::Actor, public std::enable_shared_from_this<SessionGreeting> {
 public:
  static std::shared_ptr<SessionGreeting> make(const concurrency::Executor& executor) {
    return concurrency::makeActor<SessionGreeting>(executor);
  }
  SessionGreeting(concurrency::Badge<SessionGreeting>, const concurrency::Executor& executor) : Actor(executor) {}

  concurrency::Async<bool> isGreeted() { return onStrand(&SessionGreeting::isGreetedOnStrand); }
  concurrency::Async<void> markGreeted() { return onStrand(&SessionGreeting::markGreetedOnStrand); }

 private:
  bool isGreetedOnStrand() const { return isGreeted_; }
  void markGreetedOnStrand() { isGreeted_ = true; }

  bool isGreeted_ = false;
};

}  // namespace qv::agent
