// Whether the AI session, terminal session or managed process a notification rule speaks of still
// exists, looked up in the agent's registries; other kinds of objects cannot be told.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "NotificationService/ObjectPresence.h"
#include "domain/Identifiers.h"
#include "domain/ManagedProcess.h"
#include "domain/ProcessSnapshot.h"

namespace qv::terminal {
class TerminalSessions;
}
namespace qv::processes {
class ManagedRegistry;
}
namespace qv::ai {
class AISessions;
}

namespace qv::agent {

class AgentObjectPresence final : public notifications::ObjectPresenceChecking {
 public:
  template <class ID>
  using Lookup = std::function<concurrency::Async<notifications::ObjectPresence>(ID)>;

  // An empty lookup answers unknown for its kind.
  AgentObjectPresence(Lookup<domain::AISessionID> aiSession, Lookup<domain::TerminalSessionID> terminal,
                      Lookup<domain::ManagedProcessID> managedProcess);

  concurrency::Async<notifications::ObjectPresence> presence(std::string objectKey) const override;

  // Present while the registry holds the session and it has not ended.
  static Lookup<domain::AISessionID> aiSessionsOf(std::shared_ptr<ai::AISessions> sessions);
  // Present while the session is registered, has not ended and its process lives.
  static Lookup<domain::TerminalSessionID> terminalsOf(std::shared_ptr<terminal::TerminalSessions> sessions);
  static Lookup<domain::ManagedProcessID> processesOf(std::shared_ptr<processes::ManagedRegistry> registry);
  // A defined process is present, stopped or not; only an id the registry does not hold is gone: a store
  // that cannot be read says nothing about the process.
  static notifications::ObjectPresence processPresence(
      const std::expected<domain::ManagedProcess, domain::ProcessError>& found);

 private:
  Lookup<domain::AISessionID> aiSession_;
  Lookup<domain::TerminalSessionID> terminal_;
  Lookup<domain::ManagedProcessID> managedProcess_;
};

}  // namespace qv::agent
