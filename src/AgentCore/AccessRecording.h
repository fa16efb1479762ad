// The entry point through which the agent core records what devices did in the access journal, and
// the values it records. The access journal serves the interface; the core only calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Concurrency/Async.h"
#include "core/Enum.h"
#include "core/Time.h"
#include "domain/DeviceLocation.h"
#include "domain/Identifiers.h"
#include "WireProtocol/MessageType.h"

namespace qv::agent {

// What an operation touched, as far as its service can tell from the request and its answer.
struct AccessSubject {
  std::optional<std::string> workspace;
  std::optional<std::string> path;
  std::optional<std::string> detail;
  std::optional<std::int64_t> bytes;
  // A word that refines the operation's journal text ("trash", "directory", "preview", ...).
  std::optional<std::string> kind;
  std::optional<domain::DeviceLocation> location;
  std::optional<std::string> reference;

  friend bool operator==(const AccessSubject&, const AccessSubject&) = default;
};

namespace AccessOutcomeCase {
struct failed {
  std::string code;
  friend bool operator==(const failed&, const failed&) = default;
};
struct succeeded {
  friend bool operator==(const succeeded&, const succeeded&) = default;
};
struct denied {
  friend bool operator==(const denied&, const denied&) = default;
};
struct unsupported {
  friend bool operator==(const unsupported&, const unsupported&) = default;
};
}  // namespace AccessOutcomeCase

using AccessOutcome = std::variant<AccessOutcomeCase::failed, AccessOutcomeCase::succeeded, AccessOutcomeCase::denied,
                                   AccessOutcomeCase::unsupported>;

// Seen by the agent itself, or stated by the device.
QV_ENUM(AccessProvenance, observed, claimed)

class AccessRecording {
 public:
  virtual ~AccessRecording() = default;

  // Records one operation of a device; without a time the journal stamps it. Never fails.
  virtual concurrency::Async<void> record(wire::MessageType operation, std::optional<domain::DeviceID> device,
                                          AccessOutcome outcome, std::optional<AccessSubject> subject,
                                          AccessProvenance provenance, std::optional<Timestamp> at) = 0;

  // An operation the agent observed, stamped now.
  concurrency::Async<void> record(wire::MessageType operation, std::optional<domain::DeviceID> device,
                                  AccessOutcome outcome, std::optional<AccessSubject> subject) {
    return record(operation, std::move(device), std::move(outcome), std::move(subject), AccessProvenance::observed,
                  std::nullopt);
  }
};

}  // namespace qv::agent
