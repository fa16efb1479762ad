// The entry point through which the agent records what devices did in the access journal (which serves
// it), and how the journals name a device. The recorded values are the journal's own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "AgentCore/journal/AccessRecord.h"
#include "Concurrency/Async.h"

namespace qv::agent {

// The name under which a device is shown: its local name on this computer, else its display name;
// none for a device the trust store does not know.
using DeviceNaming = std::function<concurrency::Async<std::optional<std::string>>(DeviceID device)>;

// Recording never fails and never reports.
class AccessRecording {
 public:
  virtual ~AccessRecording() = default;
  // `at` is given only for operations a device reports with their own time.
  virtual concurrency::Async<void> record(MessageType operation, std::optional<DeviceID> device, AccessOutcome outcome,
                                          std::optional<AccessSubject> subject, AccessProvenance provenance,
                                          std::optional<Timestamp> at) = 0;
  // An operation the agent saw, at the current time.
  concurrency::Async<void> record(MessageType operation, std::optional<DeviceID> device, AccessOutcome outcome,
                                  std::optional<AccessSubject> subject);
};

}  // namespace qv::agent
